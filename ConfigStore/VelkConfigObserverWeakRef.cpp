/*
 * Keeps a list of weak references for each observer key and guards the whole table with one
 * read-write lock. The public register and remove methods only build the key of their kind and
 * hand over to registerObserver or removeObserver, which change the list under the write lock.
 * observers() takes the read lock and answers with strong references. Expired entries leave a list
 * only when one of the two writers next touches that key.
 */
#include "ConfigStore/VelkConfigObserverWeakRef.h"

#include <algorithm>

namespace velk::config {

namespace {

// True when neither side orders before the other by owner, that is, when both share one control
// block. This also works for an expired reference and needs no lock().
bool sameObject(const std::weak_ptr<VelkConfigObserverProtocol>& weak,
                const std::shared_ptr<VelkConfigObserverProtocol>& strong) {
    return !weak.owner_before(strong) && !strong.owner_before(weak);
}

}  // namespace

void VelkConfigObserverWeakRef::registerObserver(const VelkConfigObserverKey& key, const Observer& observer,
                                                 const CompletionHandler& completionHandler) {
    {
        logger::WriteLockGuard guard(lock);
        // Creates the entry even when observer is null, so from here on observers() answers an
        // empty list for this key instead of nullopt.
        auto& set = _observers[key];
        std::erase_if(set, [](const auto& weak) { return weak.expired(); });
        // Registering the same observer twice under one key leaves one entry, so a single removal
        // takes it out.
        if (observer &&
            std::none_of(set.begin(), set.end(), [&](const auto& weak) { return sameObject(weak, observer); })) {
            set.push_back(observer);
        }
    }
    // After unlocking, so the handler may use the table itself.
    if (completionHandler) {
        completionHandler();
    }
}

void VelkConfigObserverWeakRef::removeObserver(const VelkConfigObserverKey& key, const Observer& observer,
                                               const CompletionHandler& completionHandler) {
    bool found = false;
    {
        logger::WriteLockGuard guard(lock);
        // A lookup with find, because operator[] would make an unknown key count as registered.
        auto entry = _observers.find(key);
        if (entry != _observers.end()) {
            found = true;
            std::erase_if(entry->second,
                          [&](const auto& weak) { return weak.expired() || sameObject(weak, observer); });
        }
    }
    // found means that the key has an entry, not that the observer was in it; the handler also
    // runs when nothing was erased.
    if (found && completionHandler) {
        completionHandler();
    }
}

std::optional<std::vector<VelkConfigObserverWeakRef::Observer>> VelkConfigObserverWeakRef::observers(
    const VelkConfigObserverKey& key) const {
    logger::ReadLockGuard guard(lock);
    auto entry = _observers.find(key);
    if (entry == _observers.end()) {
        return std::nullopt;
    }
    std::vector<Observer> live;
    live.reserve(entry->second.size());
    for (const auto& weak : entry->second) {
        // Testing and taking ownership in one step leaves no gap in which the observer could be
        // destroyed. Expired entries are skipped, not erased, since only the read lock is held.
        if (auto observer = weak.lock()) {
            live.push_back(std::move(observer));
        }
    }
    return live;
}

void VelkConfigObserverWeakRef::registerObserverForUpdatesWithAnyParentWithKey(
    const std::string& key, const Observer& observer, const CompletionHandler& completionHandler) {
    registerObserver(VelkConfigObserverKey::withAnyParent(key), observer, completionHandler);
}

void VelkConfigObserverWeakRef::registerObserverForUpdatesWithParentKey(const std::string& parentKey,
                                                                        const std::string& key,
                                                                        const Observer& observer,
                                                                        const CompletionHandler& completionHandler) {
    registerObserver(VelkConfigObserverKey::parentAndKey(parentKey, key), observer, completionHandler);
}

void VelkConfigObserverWeakRef::registerObserverForUpdatesWithKeyWithoutAnyParent(
    const std::string& key, const Observer& observer, const CompletionHandler& completionHandler) {
    registerObserver(VelkConfigObserverKey::withoutAnyParent(key), observer, completionHandler);
}

void VelkConfigObserverWeakRef::removeObserverForUpdatesWithAnyParentWithKey(
    const std::string& key, const Observer& observer, const CompletionHandler& completionHandler) {
    removeObserver(VelkConfigObserverKey::withAnyParent(key), observer, completionHandler);
}

void VelkConfigObserverWeakRef::removeObserverForUpdatesWithParentKey(const std::string& parentKey,
                                                                      const std::string& key, const Observer& observer,
                                                                      const CompletionHandler& completionHandler) {
    removeObserver(VelkConfigObserverKey::parentAndKey(parentKey, key), observer, completionHandler);
}

void VelkConfigObserverWeakRef::removeObserverForUpdatesWithKeyWithoutAnyParent(
    const std::string& key, const Observer& observer, const CompletionHandler& completionHandler) {
    // The kind takes part in key equality, so this leaves an entry filed for the same text through
    // withAnyParent untouched.
    removeObserver(VelkConfigObserverKey::withoutAnyParent(key), observer, completionHandler);
}

}  // namespace velk::config
