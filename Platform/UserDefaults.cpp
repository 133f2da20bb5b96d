#include "Platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "Platform/AppMetadata.h"
#include "Platform/Date.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/SharedWriteCount.h"
#include "Platform/SystemLog.h"
#include "Platform/NeverDestroyed.h"

namespace platform {

namespace fs = std::filesystem;

// What identifies one version of a file: a write replaces the file (new inode), and the modification time
// catches an edit in place. Outside the anonymous namespace because UserDefaults::DomainStore, a class with linkage,
// holds one.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;

    static FileStamp of(const struct stat& info) {
        FileStamp stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
        return stamp;
    }

    static FileStamp ofPath(const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            return FileStamp{};
        }
        return of(info);
    }
};

namespace {

constexpr std::string_view kLogSubsystem = "com.velk.quarnel.platform";
constexpr std::string_view kUserDefaultsLogCategory = "UserDefaults";

void logProblem(const std::string& message) {
    SystemLog::write(SystemLog::Priority::error, kLogSubsystem, kUserDefaultsLogCategory, message);
}

// A file descriptor closed on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool isPlainDomainName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.size() > 200) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// Application-group identifiers are "group.<...>" or "<team id>.group.<...>".
bool looksLikeApplicationGroup(std::string_view name) {
    return name.rfind("group.", 0) == 0 || name.find(".group.") != std::string_view::npos;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

Error writeError(const fs::path& path, const std::string& detail) {
    ValueDictionary userInfo;
    userInfo["NSFilePath"] = Value(path.string());
    userInfo["NSDebugDescription"] = Value(detail);
    return Error(UserDefaults::kErrorDomain, UserDefaults::kWriteErrorCode,
                 "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be saved.", std::move(userInfo));
}

struct Registration {
    std::shared_mutex mutex;
    std::shared_ptr<const ValueDictionary> values = std::make_shared<const ValueDictionary>();
};

// Never destroyed: work on the pool's threads, which run on while the process exits, may still read settings.
Registration& registration() {
    static auto* instance = new Registration;
    return *instance;
}

std::mutex& standardNameMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& standardNameOverride() {
    static auto& name = platform::neverDestroyed(std::optional<std::string>());
    return name;
}

enum class ReadOutcome { missing, loaded, unreadable };

struct FileContents {
    ReadOutcome outcome = ReadOutcome::missing;
    FileStamp stamp;
    struct stat info {};
    Bytes bytes;
};

// A FIFO would block the reader and a link could lead anywhere: neither is followed, and anything but a regular
// file reads as unreadable.
FileContents readWithStamp(const fs::path& path) {
    FileContents contents;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (file.get() < 0) {
        contents.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
        return contents;
    }
    if (::fstat(file.get(), &contents.info) != 0) {
        contents.outcome = ReadOutcome::unreadable;
        return contents;
    }
    contents.stamp = FileStamp::of(contents.info);
    if (!S_ISREG(contents.info.st_mode)) {
        contents.outcome = ReadOutcome::unreadable;
        return contents;
    }
    contents.bytes.reserve(static_cast<std::size_t>(contents.info.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            contents.outcome = ReadOutcome::unreadable;
            return contents;
        }
        if (got == 0) {
            break;
        }
        contents.bytes.insert(contents.bytes.end(), buffer, buffer + got);
    }
    contents.outcome = ReadOutcome::loaded;
    return contents;
}

// The domain held by a file's bytes; nothing when they are no property list. A property list whose root is
// not a dictionary holds no keys.
std::optional<ValueDictionary> domainFrom(const Bytes& bytes, std::string& problem) {
    if (bytes.empty()) {
        return ValueDictionary{};
    }
    auto parsed = plist::parse(bytes);
    if (!parsed) {
        problem = parsed.error().description();
        return std::nullopt;
    }
    if (const ValueDictionary* dictionary = parsed.value().ifDictionary()) {
        return *dictionary;
    }
    return ValueDictionary{};
}

bool ownedByTrustedUser(const struct stat& info, bool allowEffectiveUser) {
    return info.st_uid == 0 || (allowEffectiveUser && info.st_uid == ::geteuid());
}

fs::path lockPathOf(const fs::path& path) {
    fs::path lockPath = path;
    lockPath += ".lock";
    return lockPath;
}

}  // namespace

// The cached contents of one domain file, shared by every object over it in this process.
struct UserDefaults::DomainStore {
    using Snapshot = std::shared_ptr<const ValueDictionary>;

    DomainStore(fs::path filePath, bool isManaged, bool allowEffectiveUser)
        : path(std::move(filePath)), managed(isManaged), managedMayBelongToUser(allowEffectiveUser) {}

    const fs::path path;
    const bool managed;
    const bool managedMayBelongToUser;

    // The domain as the file holds it now; reloads when the file changed since it was last read. The file is
    // looked at again when a write by this code in any process raised the domain's write count, and otherwise
    // once kRecheckInterval has passed since the last look, which is how soon a change by anything else (a hand
    // edit, managed preferences) shows. Where the count cannot be mapped, every read looks at the file.
    Snapshot current() {
        const auto now = coarseMonotonicTime();
        {
            std::shared_lock lock(mutex_);
            if (upToDateLocked(now)) return values_;
        }
        std::unique_lock lock(mutex_);
        if (upToDateLocked(now)) return values_;
        // Taken before the look at the file: a write that raises it after this is seen by the next read.
        std::uint64_t writes = writeCount_ ? writeCount_->load() : 0;
        // Managed preferences and a file that could not be read are read again for a new object: their folder's
        // ownership counts, which the file's stamp does not show, and a broken file is reported to each reader.
        const bool readAgain = lookAgain_ && (managed || unreadable_);
        if (!loaded_ || readAgain || FileStamp::ofPath(path) != stamp_) {
            if (!writeCount_ && !managed) {
                mapWriteCount(openExistingLockFile());
                if (writeCount_) writes = writeCount_->load();
            }
            reloadLocked();
        }
        seenWriteCount_ = writes;
        checkedAt_ = now;
        lookAgain_ = false;
        return values_;
    }

    // The next read looks at the file (its identity and modification time, not its contents unless they changed),
    // whatever the write count says: an object made now sees the file as it is now, as an object made over a
    // store of its own would.
    void lookAgainAtNextRead() {
        std::unique_lock lock(mutex_);
        lookAgain_ = true;
    }

    // Forgets what is cached; answers false when the file exists but is not a readable domain.
    bool invalidate() {
        std::unique_lock lock(mutex_);
        reloadLocked();
        return !unreadable_;
    }

    // Read-modify-write under the domain's cross-process lock. change answers whether it changed anything;
    // nothing is written when it did not.
    Result<void, Error> modify(const std::function<bool(ValueDictionary&)>& change,
                               FileFlush flush = FileFlush::beforeReturning) {
        using R = Result<void, Error>;
        std::lock_guard writer(writeMutex_);
        auto lockFile = lockForWriting();
        if (!lockFile) {
            return R::failure(std::move(lockFile).error());
        }
        FileContents contents = readWithStamp(path);
        ValueDictionary domain;
        if (contents.outcome == ReadOutcome::unreadable) {
            return R::failure(writeError(path, "The existing file cannot be read"));
        }
        if (contents.outcome == ReadOutcome::loaded) {
            std::string problem;
            auto existing = domainFrom(contents.bytes, problem);
            if (existing) {
                domain = std::move(*existing);
            } else if (auto aside = moveAsideLocked(problem); !aside) {
                return R::failure(std::move(aside).error());
            }
        }
        if (!change(domain)) {
            return R::success();
        }
        auto bytes = plist::serialize(Value(domain), plist::Format::binary);
        if (!bytes) {
            return R::failure(bytes.error());
        }
        if (!writeFileAtomically(path, bytes.value(), fs::perms::owner_read | fs::perms::owner_write, flush)) {
            return R::failure(writeError(path, "Writing the file failed: " + errnoText(errno)));
        }
        cacheOwnWrite(std::move(domain), FileStamp::ofPath(path));
        return R::success();
    }

    // The file as it is now, read afresh.
    UserDefaults::FileState state() const {
        FileContents contents = readWithStamp(path);
        if (contents.outcome == ReadOutcome::unreadable) return UserDefaults::FileState::unreadable;
        std::string problem;
        if (contents.outcome == ReadOutcome::loaded && !domainFrom(contents.bytes, problem)) {
            return UserDefaults::FileState::damaged;
        }
        return UserDefaults::FileState::readable;
    }

    Result<std::optional<fs::path>, Error> setAsideIfDamaged() {
        using R = Result<std::optional<fs::path>, Error>;
        std::lock_guard writer(writeMutex_);
        auto lockFile = lockForWriting();
        if (!lockFile) {
            return R::failure(std::move(lockFile).error());
        }
        FileContents contents = readWithStamp(path);
        std::string problem;
        if (contents.outcome != ReadOutcome::loaded || domainFrom(contents.bytes, problem)) {
            return R::success(std::nullopt);
        }
        auto aside = moveAsideLocked(problem);
        if (!aside) {
            return R::failure(std::move(aside).error());
        }
        cacheOwnWrite({}, FileStamp{});
        return R::success(std::move(aside).value());
    }

    Result<void, Error> remove() {
        using R = Result<void, Error>;
        std::lock_guard writer(writeMutex_);
        auto lockFile = lockForWriting();
        if (!lockFile) {
            return R::failure(std::move(lockFile).error());
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return R::failure(writeError(path, "Removing the file failed: " + errnoText(errno)));
        }
        cacheOwnWrite({}, FileStamp{});
        return R::success();
    }

private:
    // What this object has just written, or left empty, holding the domain's write lock becomes what it reads, and
    // the other processes hear of the write.
    void cacheOwnWrite(ValueDictionary domain, FileStamp stamp) {
        std::unique_lock lock(mutex_);
        values_ = std::make_shared<const ValueDictionary>(std::move(domain));
        stamp_ = stamp;
        unreadable_ = false;
        loaded_ = true;
        recordOwnWriteLocked();
    }

    // Keeps a damaged file for inspection instead of overwriting it; holds the domain's write lock.
    Result<fs::path, Error> moveAsideLocked(const std::string& problem) {
        fs::path aside = path;
        aside += ".corrupt";
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            return Result<fs::path, Error>::failure(
                writeError(path, "The existing file is damaged and cannot be moved aside"));
        }
        logProblem("Moved a damaged defaults file aside to " + aside.string() + ": " + problem);
        return Result<fs::path, Error>::success(std::move(aside));
    }

    // An exclusive flock on "<file>.lock", held until the descriptor closes. The domain file itself cannot
    // carry the lock because every write replaces it.
    Result<std::shared_ptr<Descriptor>, Error> lockForWriting() {
        using R = Result<std::shared_ptr<Descriptor>, Error>;
        if (!createDirectories(path.parent_path())) {
            return R::failure(writeError(path, "The folder cannot be created"));
        }
        const fs::path lockPath = lockPathOf(path);
        // Opened without following a link (which would create its target) and without blocking on a FIFO.
        auto lockFile = std::make_shared<Descriptor>(
            ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (lockFile->get() < 0) {
            return R::failure(writeError(path, "The lock file cannot be opened: " + errnoText(errno)));
        }
        struct stat info {};
        if (::fstat(lockFile->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return R::failure(writeError(path, "The lock file is not a regular file"));
        }
        while (::flock(lockFile->get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return R::failure(writeError(path, "The lock file cannot be locked: " + errnoText(errno)));
            }
        }
        return R::success(std::move(lockFile));
    }

    static constexpr std::chrono::seconds kRecheckInterval{1};

    // The lock file as writers leave it, for reading the write count; -1 while no write has made it.
    Descriptor openExistingLockFile() const {
        return Descriptor(::open(lockPathOf(path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    }

    bool upToDateLocked(std::chrono::nanoseconds now) const {
        if (!loaded_ || lookAgain_ || now - checkedAt_ >= kRecheckInterval) return false;
        if (managed) return true;
        return writeCount_ && writeCount_->load() == seenWriteCount_;
    }

    void mapWriteCount(const Descriptor& lockFile) {
        if (lockFile.get() >= 0) writeCount_ = SharedWriteCount::map(lockFile.get());
    }

    // After this object wrote the file (holding the lock): tells the other processes, and takes the new count
    // as seen, since the cache already holds what was written.
    void recordOwnWriteLocked() {
        // Mapped through an open of its own: a mapping keeps its open file alive, and the lock would stay with
        // it if that were the locked one.
        if (!writeCount_) mapWriteCount(openExistingLockFile());
        if (!writeCount_) return;
        writeCount_->raise();
        seenWriteCount_ = writeCount_->load();
        checkedAt_ = coarseMonotonicTime();
    }

    void reloadLocked() {
        FileContents contents = readWithStamp(path);
        stamp_ = contents.stamp;
        loaded_ = true;
        unreadable_ = false;
        auto empty = std::make_shared<const ValueDictionary>();
        switch (contents.outcome) {
            case ReadOutcome::missing:
                values_ = empty;
                return;
            case ReadOutcome::unreadable:
                unreadable_ = true;
                values_ = empty;
                logProblem("Cannot read defaults file " + path.string());
                return;
            case ReadOutcome::loaded:
                break;
        }
        if (managed && !trusted(contents.info)) {
            values_ = empty;
            logProblem("Ignoring managed preferences " + path.string() +
                       ": file or folder is writable by others or not owned by root");
            return;
        }
        std::string problem;
        auto domain = domainFrom(contents.bytes, problem);
        if (!domain) {
            unreadable_ = true;
            values_ = empty;
            logProblem("Ignoring defaults file " + path.string() + ": " + problem);
            return;
        }
        values_ = std::make_shared<const ValueDictionary>(std::move(*domain));
    }

    bool trusted(const struct stat& file) const {
        constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
        if (!S_ISREG(file.st_mode) || (file.st_mode & kWritableByOthers) != 0 ||
            !ownedByTrustedUser(file, managedMayBelongToUser)) {
            return false;
        }
        struct stat folder {};
        return ::stat(path.parent_path().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
               (folder.st_mode & kWritableByOthers) == 0 && ownedByTrustedUser(folder, managedMayBelongToUser);
    }

    std::mutex writeMutex_;
    std::shared_mutex mutex_;
    bool loaded_ = false;
    bool unreadable_ = false;
    FileStamp stamp_;
    Snapshot values_ = std::make_shared<const ValueDictionary>();
    // The domain's write count, kept in the first bytes of its lock file; none for managed preferences, and until
    // the lock file exists.
    std::unique_ptr<SharedWriteCount> writeCount_;
    std::uint64_t seenWriteCount_ = 0;
    std::chrono::nanoseconds checkedAt_{};
    bool lookAgain_ = false;
};

namespace {

// One store per file and kind in the process, so objects over one domain share their cache. A store stays for the
// process: callers open a suite for each read, and a store made anew would map the write count and read and parse
// the file again each time. A store handed out again looks at the file at its next read.
std::shared_ptr<UserDefaults::DomainStore> storeFor(const fs::path& path, bool managed, bool allowEffectiveUser) {
    // Never destroyed: work on the pool's threads, which run on while the process exits, may still read settings.
    static auto* mutex = new std::mutex;
    static auto* stores = new std::map<std::string, std::shared_ptr<UserDefaults::DomainStore>>;
    std::string key = (managed ? (allowEffectiveUser ? "m+:" : "m:") : "a:") + path.string();
    std::lock_guard lock(*mutex);
    auto& store = (*stores)[key];
    if (store) {
        store->lookAgainAtNextRead();
    } else {
        store = std::make_shared<UserDefaults::DomainStore>(path, managed, allowEffectiveUser);
    }
    return store;
}

std::shared_ptr<UserDefaults::DomainStore> managedStoreFor(std::string_view domainName) {
    const char* configured = std::getenv("QUARNEL_MANAGED_PREFERENCES_DIR");
    bool fromEnvironment = configured != nullptr && *configured == '/';
    return storeFor(managedPreferencesDirectory() / (std::string(domainName) + ".plist"), true, fromEnvironment);
}

}  // namespace

UserDefaults::UserDefaults(std::string domainName, std::shared_ptr<DomainStore> application,
                           std::shared_ptr<DomainStore> managed)
    : domainName_(std::move(domainName)), application_(std::move(application)), managed_(std::move(managed)) {}

std::string UserDefaults::standardDomainName() {
    std::lock_guard lock(standardNameMutex());
    return standardNameOverride().value_or(AppMetadata::bundleIdentifier());
}

void UserDefaults::setStandardDomainName(std::string bundleIdentifier) {
    if (!isPlainDomainName(bundleIdentifier)) {
        logProblem("Ignoring an invalid standard defaults domain name");
        return;
    }
    std::lock_guard lock(standardNameMutex());
    standardNameOverride() = std::move(bundleIdentifier);
}

std::optional<fs::path> UserDefaults::persistentDomainPath(std::string_view domainName) {
    if (!isPlainDomainName(domainName) || domainName == "NSGlobalDomain") {
        return std::nullopt;
    }
    std::string fileName = std::string(domainName) + ".plist";
    auto entitled = AppMetadata::entitledApplicationGroups();
    if (std::find(entitled.begin(), entitled.end(), domainName) != entitled.end()) {
        auto container = AppGroup::containerUrl(domainName);
        if (!container) {
            return std::nullopt;
        }
        return *container / fileName;
    }
    // A keychain access group names no container, but its suite (the token library's key cache) is shared by
    // the executables of one user, as the configuration folder is.
    auto keychainGroups = AppMetadata::entitledKeychainAccessGroups();
    const bool isKeychainGroup =
        std::find(keychainGroups.begin(), keychainGroups.end(), domainName) != keychainGroups.end();
    if (looksLikeApplicationGroup(domainName) && !isKeychainGroup) {
        return std::nullopt;
    }
    return quarnelConfigDirectory() / fileName;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::string name = standardDomainName();
    fs::path path = persistentDomainPath(name).value_or(quarnelConfigDirectory() / (name + ".plist"));
    return std::make_shared<UserDefaults>(name, storeFor(path, false, false), managedStoreFor(name));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view suiteName) {
    if (suiteName == standardDomainName()) {
        return nullptr;
    }
    auto path = persistentDomainPath(suiteName);
    if (!path) {
        return nullptr;
    }
    return std::make_shared<UserDefaults>(std::string(suiteName), storeFor(*path, false, false),
                                          managedStoreFor(suiteName));
}

const std::string& UserDefaults::domainName() const {
    return domainName_;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    std::string name(key);
    for (const auto& store : {managed_, application_}) {
        auto domain = store->current();
        if (auto found = domain->find(name); found != domain->end()) {
            return found->second;
        }
    }
    std::shared_ptr<const ValueDictionary> registered;
    {
        std::shared_lock lock(registration().mutex);
        registered = registration().values;
    }
    if (auto found = registered->find(name); found != registered->end()) {
        return found->second;
    }
    return std::nullopt;
}

bool UserDefaults::hasValue(std::string_view key) const {
    return objectForKey(key).has_value();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    auto value = objectForKey(key);
    return value ? value->toBool().value_or(false) : false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto value = objectForKey(key);
    return value ? value->toInteger().value_or(0) : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto value = objectForKey(key);
    return value ? value->toDouble().value_or(0.0) : 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto value = objectForKey(key);
    return value ? value->toString() : std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
    auto array = arrayForKey(key);
    if (!array) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const Value& element : *array) {
        const std::string* text = element.ifString();
        if (text == nullptr) {
            return std::nullopt;
        }
        strings.push_back(*text);
    }
    return strings;
}

std::optional<ValueArray> UserDefaults::arrayForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || value->ifArray() == nullptr) {
        return std::nullopt;
    }
    return *value->ifArray();
}

std::optional<ValueDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || value->ifDictionary() == nullptr) {
        return std::nullopt;
    }
    return *value->ifDictionary();
}

std::optional<Bytes> UserDefaults::dataForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || value->ifBytes() == nullptr) {
        return std::nullopt;
    }
    return *value->ifBytes();
}

ValueDictionary UserDefaults::dictionaryRepresentation() const {
    ValueDictionary merged;
    {
        std::shared_lock lock(registration().mutex);
        merged = *registration().values;
    }
    for (const auto& store : {application_, managed_}) {
        // Hold the snapshot: a temporary in the range expression would die before the loop runs.
        auto domain = store->current();
        for (const auto& [key, value] : *domain) {
            merged.insert_or_assign(key, value);
        }
    }
    return merged;
}

Result<void, Error> UserDefaults::setObject(const Value& value, std::string_view key) {
    if (value.isNull()) {
        return removeObjectForKey(key);
    }
    // Refuse what a property list cannot hold before touching the file.
    if (auto check = plist::serialize(value, plist::Format::binary); !check) {
        return Result<void, Error>::failure(check.error());
    }
    std::string name(key);
    return application_->modify([&](ValueDictionary& domain) {
        auto found = domain.find(name);
        if (found != domain.end() && found->second == value) {
            return false;
        }
        domain.insert_or_assign(name, value);
        return true;
    });
}

Result<void, Error> UserDefaults::removeObjectForKey(std::string_view key) {
    std::string name(key);
    return application_->modify([&](ValueDictionary& domain) { return domain.erase(name) > 0; });
}

Result<Value, Error> UserDefaults::setObjectIfAbsent(const Value& value, std::string_view key,
                                                    const std::function<bool(const Value&)>& isPresent) {
    using R = Result<Value, Error>;
    if (auto check = plist::serialize(value, plist::Format::binary); !check) {
        return R::failure(check.error());
    }
    std::string name(key);
    Value held = value;
    auto stored = application_->modify(
        [&](ValueDictionary& domain) {
            if (auto found = domain.find(name); found != domain.end() && isPresent(found->second)) {
                held = found->second;
                return false;
            }
            domain.insert_or_assign(name, value);
            return true;
        },
        FileFlush::inBackground);
    if (!stored) return R::failure(std::move(stored).error());
    return R::success(std::move(held));
}

void UserDefaults::registerDefaults(const ValueDictionary& defaults) {
    std::unique_lock lock(registration().mutex);
    auto merged = std::make_shared<ValueDictionary>(*registration().values);
    for (const auto& [key, value] : defaults) {
        merged->insert_or_assign(key, value);
    }
    registration().values = std::move(merged);
}

Result<void, Error> UserDefaults::removePersistentDomainForName(std::string_view domainName) {
    if (domainName == domainName_) {
        return application_->remove();
    }
    auto path = persistentDomainPath(domainName);
    if (!path) {
        return Result<void, Error>::failure(
            Error(kErrorDomain, kInvalidNameErrorCode,
                  "There is no persistent domain named \u201c" + std::string(domainName) + "\u201d."));
    }
    return storeFor(*path, false, false)->remove();
}

UserDefaults::FileState UserDefaults::fileState() const {
    return application_->state();
}

const fs::path& UserDefaults::filePath() const {
    return application_->path;
}

Result<std::optional<fs::path>, Error> UserDefaults::setAsideDamagedFile() {
    return application_->setAsideIfDamaged();
}

bool UserDefaults::synchronize() {
    managed_->invalidate();
    return application_->invalidate();
}

}  // namespace platform
