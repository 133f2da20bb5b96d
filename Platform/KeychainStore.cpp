/*
 * Keeps keychain items and their secrets in a vector in memory and runs each operation on them as
 * one transaction under a single mutex. The store hands the caller's body a transaction object
 * that refers to a vector: the live one for a read, a copy for a write. The copy takes the live
 * one's place when body answers errSecSuccess and is dropped otherwise. The path of the standard
 * database file is built here too.
 */
#include "Platform/KeychainStore.h"

#include <algorithm>
#include <mutex>

#include "Platform/Paths.h"

namespace platform {

std::filesystem::path standardKeychainDatabasePath() {
    return quarnelDataDirectory() / "keychain.db";
}

namespace {

struct MemoryEntry {
    StoredKeychainItem item;
    KeychainSecret secret;
};

class InMemoryTransaction : public KeychainStoreTransaction {
public:
    // The vector is held by reference, so body must not keep the transaction after it returns.
    InMemoryTransaction(std::vector<MemoryEntry>& entries, bool write, std::uint64_t generation)
        : entries_(entries), write_(write), generation_(generation) {}

    std::uint64_t generation() override { return generation_; }

    OSStatus items(KeychainItemClass itemClass, std::vector<StoredKeychainItem>* result) override {
        result->clear();
        for (const auto& entry : entries_) {
            if (entry.item.attributes.itemClass == itemClass) result->push_back(entry.item);
        }
        return errSecSuccess;
    }

    OSStatus readSecret(const std::string& id, KeychainSecret* result) override {
        auto entry = find(id);
        if (entry == entries_.end()) return errSecItemNotFound;
        *result = entry->secret;
        return errSecSuccess;
    }

    OSStatus insert(const StoredKeychainItem& item, const KeychainSecret& secret) override {
        // A read transaction refers to the store's live vector, so the write methods refuse before
        // they touch it.
        if (!write_) return errSecParam;
        // Appending keeps the vector oldest first, the order items() hands out. The id is taken as
        // unique: find() reaches only the first of two equal ones.
        entries_.push_back({item, secret});
        return errSecSuccess;
    }

    OSStatus updateAttributes(const StoredKeychainItem& item) override {
        if (!write_) return errSecParam;
        auto entry = find(item.id);
        if (entry == entries_.end()) return errSecItemNotFound;
        entry->item = item;
        return errSecSuccess;
    }

    OSStatus updateSecret(const std::string& id, const KeychainSecret& secret) override {
        if (!write_) return errSecParam;
        auto entry = find(id);
        if (entry == entries_.end()) return errSecItemNotFound;
        entry->secret = secret;
        return errSecSuccess;
    }

    OSStatus remove(const std::string& id) override {
        if (!write_) return errSecParam;
        auto entry = find(id);
        if (entry == entries_.end()) return errSecItemNotFound;
        entries_.erase(entry);
        return errSecSuccess;
    }

private:
    std::vector<MemoryEntry>::iterator find(const std::string& id) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.item.id == id; });
    }

    std::vector<MemoryEntry>& entries_;
    bool write_;
    std::uint64_t generation_;
};

class InMemoryKeychainStore : public KeychainStore {
public:
    OSStatus perform(bool write, const std::function<OSStatus(KeychainStoreTransaction&)>& body) override {
        // Held while body runs, so body must not call perform() on the same store: the mutex is
        // not recursive.
        std::lock_guard lock(mutex_);
        if (!write) {
            InMemoryTransaction transaction(entries_, false, generation_);
            return body(transaction);
        }
        // Work on a copy so that a failing operation leaves nothing behind.
        std::vector<MemoryEntry> working = entries_;
        InMemoryTransaction transaction(working, true, generation_);
        const OSStatus status = body(transaction);
        if (status == errSecSuccess) {
            entries_ = std::move(working);
            // One step per committed write, however many items it changed: three inserts in one
            // body take 4 to 5, a failed body leaves 4.
            ++generation_;
        }
        return status;
    }

private:
    std::mutex mutex_;
    std::vector<MemoryEntry> entries_;
    std::uint64_t generation_ = 0;
};

}  // namespace

std::shared_ptr<KeychainStore> makeInMemoryKeychainStore() {
    return std::make_shared<InMemoryKeychainStore>();
}

}  // namespace platform
