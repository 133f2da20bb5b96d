/*
 * Turns files in an administrator's folder into labelled keychain identities and keeps the two in
 * step. synchronize first builds the wanted set from disk: folder checks, then a checked read of
 * each file, then PEM or PKCS#12 parsing, with the results keyed by label. It then reads the
 * managed labels and certificate bytes already stored and compares the two sets. If they differ,
 * it deletes every managed label it found before adding the delivered identities. The label prefix
 * is the sole mark of what belongs to this code, so the filter on it protects other items from
 * deletion.
 */
#include "Platform/ManagedIdentities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Platform/KeyCertificate.h"
#include "Platform/Paths.h"
#include "Platform/SystemLog.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void logManagedIdentities(const std::string& message) {
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Managed identities", message);
}

// The administrator's: owned by root, or by us where a test names the folder; nobody else may write it.
bool trusted(const struct stat& info) {
    const bool testFolder = std::getenv("QUARNEL_MANAGED_PREFERENCES_DIR") != nullptr;
    const bool owner = info.st_uid == 0 || (testFolder && info.st_uid == ::geteuid());
    // Both write bits must be clear: mode 0644 masked with 0022 gives 0 and passes, while 0664
    // gives 0020 and is refused. Read permission for others does not matter here.
    return owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// stat follows links, so a linked folder is judged by its target. A folder that cannot be examined
// counts as untrusted.
bool trustedFolder(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && trusted(info);
}

// The file's bytes when it is a trusted regular file of acceptable size; never follows a link or blocks on a FIFO.
std::optional<Bytes> readTrustedFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<Bytes> contents;
    // The checks use the open descriptor, not the path, so the file examined is the very file read
    // below, even if the name is replaced meanwhile. A size of exactly 1048576 bytes still passes;
    // one byte more is refused.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && trusted(info) &&
        static_cast<std::size_t>(info.st_size) <= ManagedIdentities::kMaximumFileSize) {
        Bytes bytes(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        // A read may return less than asked, so 5000 bytes may arrive as 4096 and then 904. An
        // error or an early end leaves done short of the size, and the file is then refused
        // instead of being passed on truncated.
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done == bytes.size()) contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

std::optional<Identity> identityFrom(const Bytes& contents) {
    // Leading white space is skipped just to recognise the format; the importers get the contents
    // unchanged.
    std::size_t start = 0;
    while (start < contents.size() && std::isspace(contents[start])) ++start;
    static constexpr std::string_view kPemStart = "-----BEGIN";
    // The length test comes first so that the comparison cannot run past the end. With two leading
    // newlines, a 12-byte file leaves exactly the 10 bytes the marker needs, and an 11-byte file
    // is not PEM.
    const bool pem = contents.size() - start >= kPemStart.size() &&
                     std::equal(kPemStart.begin(), kPemStart.end(), contents.begin() + static_cast<long>(start));
    if (pem) {
        std::optional<Identity> identity;
        return pemIdentityImport(contents, &identity) == errSecSuccess ? identity : std::nullopt;
    }
    std::vector<Pkcs12ImportItem> items;
    if (pkcs12Import(contents, "", &items) != errSecSuccess || items.empty()) return std::nullopt;
    // A PKCS#12 file may yield several items; the first alone is used, since one file stands for
    // one identity.
    return items.front().identity;
}

// The identities the folder delivers, by label.
std::map<std::string, Identity> deliveredIdentities() {
    std::map<std::string, Identity> delivered;
    const fs::path folder = ManagedIdentities::directory();
    std::error_code error;
    // An absent folder delivers nothing, which makes synchronize remove the managed identities
    // stored earlier. A folder refused below has the same effect.
    if (!fs::is_directory(folder, error)) return delivered;
    // The parent is checked too, because whoever can write there could rename the folder and put
    // another in its place.
    if (!trustedFolder(folder) || !trustedFolder(folder.parent_path())) {
        logManagedIdentities("Ignoring managed identities: their folder is writable by others or not owned by root");
        return delivered;
    }
    std::set<Bytes> certificates;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        const auto contents = readTrustedFile(entry.path());
        auto identity = contents ? identityFrom(*contents) : std::nullopt;
        if (!identity) {
            logManagedIdentities("Ignoring managed identity file " + name + ": not a trusted identity file");
            continue;
        }
        // The first file met with a given certificate keeps it, and later ones are skipped even if
        // their names differ. The set is filled before the identity is moved from below.
        if (!certificates.insert(identity->certificate.data()).second) {
            logManagedIdentities("Ignoring managed identity file " + name +
                                 ": its certificate is delivered by another file");
            continue;
        }
        delivered.emplace(ManagedIdentities::kLabelPrefix + name, std::move(*identity));
    }
    return delivered;
}

bool isManagedLabel(const std::optional<std::string>& label) {
    return label && label->starts_with(ManagedIdentities::kLabelPrefix);
}

// The managed items of a class: their labels, and for certificates each one's bytes.
OSStatus storedManagedItems(Keychain& keychain, KeychainItemClass itemClass, std::multimap<std::string, Bytes>& found) {
    KeychainQuery query;
    query.itemClass = itemClass;
    query.matchLimit = KeychainMatchLimit::all;
    query.returnAttributes = true;
    // Only certificates need their contents for the comparison in synchronize. Keys are recorded
    // with empty bytes, as their labels are all that is used.
    query.returnRef = itemClass == KeychainItemClass::certificate;
    std::vector<KeychainItem> items;
    const OSStatus status = keychain.copyMatching(query, &items);
    // Finding no item is the normal state of a keychain without identities, not a failure that
    // should stop the synchronization.
    if (status == errSecItemNotFound) return errSecSuccess;
    if (status != errSecSuccess) return status;
    for (const auto& item : items) {
        if (!item.attributes || !isManagedLabel(item.attributes->label)) continue;
        found.emplace(*item.attributes->label, item.certificate ? item.certificate->data() : Bytes{});
    }
    return errSecSuccess;
}

// Deleting a label that has no item of this class counts as success, so the caller can try both
// classes for each label without knowing which exist.
OSStatus removeLabelled(Keychain& keychain, KeychainItemClass itemClass, const std::string& label) {
    KeychainQuery query;
    query.itemClass = itemClass;
    query.label = label;
    const OSStatus status = keychain.deleteMatching(query);
    return status == errSecItemNotFound ? errSecSuccess : status;
}

}  // namespace

fs::path ManagedIdentities::directory() {
    return managedPreferencesDirectory() / "identities";
}

OSStatus ManagedIdentities::synchronize(Keychain& keychain) {
    const auto delivered = deliveredIdentities();
    std::multimap<std::string, Bytes> certificates;
    std::multimap<std::string, Bytes> keys;
    VELK_RETURN_IF_FAILED(storedManagedItems(keychain, KeychainItemClass::certificate, certificates));
    VELK_RETURN_IF_FAILED(storedManagedItems(keychain, KeychainItemClass::key, keys));

    std::multimap<std::string, Bytes> wanted;
    for (const auto& [label, identity] : delivered) wanted.emplace(label, identity.certificate.data());
    // Labels and bytes must both match. Renaming a.pem to b.pem changes the label and so causes a
    // rebuild, even though the certificate is the same. Two stored certificates under one label
    // also differ from the single wanted entry.
    if (wanted == certificates) return errSecSuccess;

    // Labels come from both classes, so a key left without its certificate is cleared as well. The
    // set visits a label once even when both classes have it.
    std::set<std::string> labels;
    for (const auto& [label, bytes] : certificates) labels.insert(label);
    for (const auto& [label, bytes] : keys) labels.insert(label);
    for (const auto& label : labels) {
        VELK_RETURN_IF_FAILED(removeLabelled(keychain, KeychainItemClass::certificate, label));
        VELK_RETURN_IF_FAILED(removeLabelled(keychain, KeychainItemClass::key, label));
    }
    for (const auto& [label, identity] : delivered) {
        KeychainAttributes attributes;
        attributes.label = label;
        attributes.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
        VELK_RETURN_IF_FAILED(keychain.addIdentity(identity, attributes));
    }
    return errSecSuccess;
}

}  // namespace platform
