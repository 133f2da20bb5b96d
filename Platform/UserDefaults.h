#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Value.h"

namespace platform {

// User defaults: key-value preferences kept in one property-list file per domain.
//
// Where domains live:
//   - the standard defaults of an executable: "$XDG_CONFIG_HOME/quarnel/<bundle id>.plist";
//   - a suite named after an application group this build is entitled to: "<group id>.plist" in the group's
//     container (AppGroup::containerUrl), shared by every executable of the group;
//   - any other named domain or suite, an entitled keychain access group's included:
//     "$XDG_CONFIG_HOME/quarnel/<name>.plist";
//   - managed preferences for a domain: "<managedPreferencesDirectory()>/<name>.plist", read-only.
//
// Search list of every read, first match wins: managed preferences, then the object's own (application)
// domain, then the process-wide registration domain.
//
// Managed preferences are the administrator's: a file there counts only when it is a regular file, not
// writable by group or others, in a folder not writable by group or others, both owned by root. When the
// folder is given by $QUARNEL_MANAGED_PREFERENCES_DIR (tests), file and folder may instead belong to the
// effective user. A file that fails these checks, or does not parse, is ignored and logged.
//
// Sharing between processes: every write takes an exclusive flock on "<file>.lock", reads the domain afresh
// from disk, applies its change and replaces the file atomically, so concurrent writers in several processes
// lose nothing. Reads are served from memory and reload a file when its identity or modification time has
// changed since it was read, so a write by another process is seen by the next read. Writes go to disk at
// once; synchronize() only drops what is cached.
//
// Objects may be used from any thread. Objects over the same domain in one process share one cache.
class UserDefaults {
public:
    // Errors of writes: a platform error of this domain and code with the file's name in the description.
    static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
    static constexpr std::int64_t kWriteErrorCode = 512;
    static constexpr std::int64_t kInvalidNameErrorCode = 4;

    // The standard defaults of this executable, named by its bundle identifier (see
    // setStandardDomainName). Locations are resolved from the environment when the object is made.
    static std::shared_ptr<UserDefaults> standard();
    // The domain name that standard() uses: AppMetadata::bundleIdentifier() unless the executable chose
    // another at start-up (the extension has a bundle identifier of its own).
    static std::string standardDomainName();
    static void setStandardDomainName(std::string bundleIdentifier);

    // Opens a suite. Gives nothing when the name is empty, not a plain domain name (letters, digits, ".",
    // "-", "_", not starting with "."), the standard domain's own name or "NSGlobalDomain", or names a group
    // ("group." or ".group." in it) that is neither an application group whose container this process can have
    // nor one of its keychain access groups.
    static std::shared_ptr<UserDefaults> suite(std::string_view suiteName);

    // Where a persistent domain of this name is stored, or nothing when it cannot be (see suite()).
    static std::optional<std::filesystem::path> persistentDomainPath(std::string_view domainName);

    // The name of this object's application domain (bundle identifier or suite name).
    const std::string& domainName() const;

    // Reads through the search list.
    std::optional<Value> objectForKey(std::string_view key) const;
    // True when any domain of the search list holds a value for the key: false, 0 and "" count.
    bool hasValue(std::string_view key) const;

    // Typed reads with the conversions of Value (see Value.h): a missing or unconvertible value gives false,
    // 0 or 0.0, or nothing.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // An array whose elements are all text.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
    std::optional<ValueArray> arrayForKey(std::string_view key) const;
    std::optional<ValueDictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Bytes> dataForKey(std::string_view key) const;

    // Every key and value visible through the search list, merged (managed over application over
    // registration).
    ValueDictionary dictionaryRepresentation() const;

    // Stores a value in the application domain and writes the domain to disk before returning; a null value
    // removes the key. Fails, storing nothing, when the value cannot be held by a property list or the file
    // cannot be written.
    [[nodiscard]] Result<void, Error> setObject(const Value& value, std::string_view key);
    [[nodiscard]] Result<void, Error> removeObjectForKey(std::string_view key);

    // Stores value under key unless the application domain already holds a value there that isPresent accepts,
    // as one step under the domain's cross-process lock, and answers the value the domain holds afterwards (the
    // one found, or value): of several processes doing this at once, the first stores its value and the others
    // get it. The file is replaced before this returns, so every process reads the value at once; when the
    // domain's file is new, its flush to disk runs on a background queue (FileFlush::inBackground), so that a
    // caller on the main thread does not wait for the disk. Fails, storing nothing, as setObject does.
    [[nodiscard]] Result<Value, Error> setObjectIfAbsent(const Value& value, std::string_view key,
                                                         const std::function<bool(const Value&)>& isPresent);

    // Default values below every persistent domain, for this process only (shared by all objects).
    void registerDefaults(const ValueDictionary& defaults);

    // Removes the whole persistent domain of that name from disk (any domain, not only this object's).
    [[nodiscard]] Result<void, Error> removePersistentDomainForName(std::string_view domainName);

    // The application domain's file as it is now: absent or a readable domain; there but unreadable (its
    // permissions refuse this process, or it is not a regular file); or damaged (not a property list). An
    // unreadable or damaged file is read as an empty domain; writes leave an unreadable one untouched and fail.
    enum class FileState { readable, unreadable, damaged };
    FileState fileState() const;
    // Where the application domain is kept.
    const std::filesystem::path& filePath() const;
    // Moves a damaged file aside to "<file>.corrupt" (replacing an older copy), so that the domain starts empty
    // and what the file held stays for inspection; answers where it went. A file that is not damaged (or not
    // there, or unreadable) is left alone, and nothing is answered.
    [[nodiscard]] Result<std::optional<std::filesystem::path>, Error> setAsideDamagedFile();

    // Drops what is cached so the next read comes from disk. Writes are already on disk; answers false only
    // when the application domain's file exists but cannot be read as a property list.
    [[nodiscard]] bool synchronize();

    struct DomainStore;  // one per file, shared by every object over it in the process
    UserDefaults(std::string domainName, std::shared_ptr<DomainStore> application,
                 std::shared_ptr<DomainStore> managed);

private:
    std::string domainName_;
    std::shared_ptr<DomainStore> application_;
    std::shared_ptr<DomainStore> managed_;
};

}  // namespace platform
