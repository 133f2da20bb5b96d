#include "Platform/KeychainMasterKey.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "Platform/Encoding.h"
#include "Platform/KeychainStore.h"
#include "Platform/Paths.h"
#include "Platform/SecretServiceSession.h"
#include "Platform/SharedLibrary.h"
#include "Platform/SystemLog.h"
#include "Platform/ThreadChecks.h"

namespace platform::keychain_master_key {

namespace {

constexpr const char* kLabel = "Quarnel keychain master key";
constexpr const char* kSchemaName = "com.velk.quarnel.KeychainMasterKey";
// The default collection, as libsecret names it.
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
// The stored secret is the key's base64 text, as a password is stored.
constexpr const char* kSecretContentType = "text/plain";

// The Secret Service client and the GLib calls that go with it, loaded on first use rather than linked: most runs
// of gatewick (every decline) never reach the keychain, and libsecret brings eight more libraries (GLib and GIO
// among them) that the loader would otherwise map and relocate at every start. Loaded with every symbol bound at
// once, as the executables' own are; the GLib calls are taken from the libraries the client brings.
struct SecretServiceClient {
    decltype(&::secret_service_get_sync) serviceGetSync;
    decltype(&::secret_service_search_sync) serviceSearchSync;
    decltype(&::secret_service_disconnect) serviceDisconnect;
    decltype(&::secret_item_get_locked) itemGetLocked;
    decltype(&::secret_item_load_secret_sync) itemLoadSecretSync;
    decltype(&::secret_item_get_secret) itemGetSecret;
    decltype(&::secret_value_get) valueGet;
    decltype(&::secret_value_unref) valueUnref;
    decltype(&::secret_password_storev_sync) passwordStorevSync;
    decltype(&::secret_password_clearv_sync) passwordClearvSync;
    decltype(&::secret_error_get_quark) errorQuark;
    decltype(&::g_error_free) errorFree;
    decltype(&::g_object_unref) objectUnref;
    decltype(&::g_hash_table_new_full) hashTableNewFull;
    decltype(&::g_hash_table_insert) hashTableInsert;
    decltype(&::g_hash_table_unref) hashTableUnref;
    decltype(&::g_str_hash) strHash;
    decltype(&::g_str_equal) strEqual;
    decltype(&::g_strdup) strdup;
    decltype(&::g_free) free;
    decltype(&::g_list_free_full) listFreeFull;
};

using shared_library::bind;

// The client, or null (logged once) when the library cannot be loaded: the Secret Service is then unavailable.
const SecretServiceClient* secretServiceClient() {
    static const SecretServiceClient* const client = []() -> const SecretServiceClient* {
        void* library = shared_library::open("libsecret-1.so.0");
        static SecretServiceClient loaded{};
        const bool bound =
            library && bind(library, "secret_service_get_sync", loaded.serviceGetSync) &&
            bind(library, "secret_service_search_sync", loaded.serviceSearchSync) &&
            bind(library, "secret_service_disconnect", loaded.serviceDisconnect) &&
            bind(library, "secret_item_get_locked", loaded.itemGetLocked) &&
            bind(library, "secret_item_load_secret_sync", loaded.itemLoadSecretSync) &&
            bind(library, "secret_item_get_secret", loaded.itemGetSecret) &&
            bind(library, "secret_value_get", loaded.valueGet) &&
            bind(library, "secret_value_unref", loaded.valueUnref) &&
            bind(library, "secret_password_storev_sync", loaded.passwordStorevSync) &&
            bind(library, "secret_password_clearv_sync", loaded.passwordClearvSync) &&
            bind(library, "secret_error_get_quark", loaded.errorQuark) &&
            bind(library, "g_error_free", loaded.errorFree) && bind(library, "g_object_unref", loaded.objectUnref) &&
            bind(library, "g_hash_table_new_full", loaded.hashTableNewFull) &&
            bind(library, "g_hash_table_insert", loaded.hashTableInsert) &&
            bind(library, "g_hash_table_unref", loaded.hashTableUnref) &&
            bind(library, "g_str_hash", loaded.strHash) && bind(library, "g_str_equal", loaded.strEqual) &&
            bind(library, "g_strdup", loaded.strdup) && bind(library, "g_free", loaded.free) &&
            bind(library, "g_list_free_full", loaded.listFreeFull);
        if (bound) return &loaded;
        SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                         "The Secret Service client cannot be loaded: " + shared_library::reason());
        return nullptr;
    }();
    return client;
}

// Only called once the client has loaded.
const SecretServiceClient& loadedClient() {
    return *secretServiceClient();
}

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"database", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct GErrorDeleter {
    void operator()(GError* error) const { loadedClient().errorFree(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const { loadedClient().objectUnref(object); }
};

struct HashTableDeleter {
    void operator()(GHashTable* table) const { loadedClient().hashTableUnref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

std::string databaseAttribute(const std::filesystem::path& database) {
    std::error_code error;
    auto absolute = std::filesystem::weakly_canonical(database, error);
    return (error ? database : absolute).string();
}

HashTablePtr attributesFor(const std::filesystem::path& database) {
    const auto& client = loadedClient();
    GHashTable* table = client.hashTableNewFull(client.strHash, client.strEqual, client.free, client.free);
    client.hashTableInsert(table, client.strdup("application"), client.strdup(kKeychainSecretServiceApplication));
    client.hashTableInsert(table, client.strdup("database"), client.strdup(databaseAttribute(database).c_str()));
    return HashTablePtr(table);
}

void reportFailure(const char* what, std::string_view reason) {
    std::string message = what;
    if (!reason.empty()) message.append(": ").append(reason);
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain", message);
}

void logFailure(const char* what, const GError* error) {
    reportFailure(what, error && error->message ? error->message : "");
}

struct ItemListDeleter {
    void operator()(GList* items) const { loadedClient().listFreeFull(items, loadedClient().objectUnref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// Lets go of the client's connection to the Secret Service, with its session and what the session derived, once what
// used it is gone: the key is read or stored once per process, so nothing is kept for a next time.
struct ServiceConnectionRelease {
    ServiceConnectionRelease() = default;
    ServiceConnectionRelease(const ServiceConnectionRelease&) = delete;
    ServiceConnectionRelease& operator=(const ServiceConnectionRelease&) = delete;
    ~ServiceConnectionRelease() { loadedClient().serviceDisconnect(); }
};

// The Secret Service's items with these attributes (an empty list when there are none), or nothing when the
// service cannot be reached or the search fails; both are logged.
std::optional<ItemListPtr> findItems(const HashTablePtr& attributes, SecretSearchFlags flags) {
    GError* raw = nullptr;
    std::unique_ptr<SecretService, GObjectDeleter> service(
        loadedClient().serviceGetSync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!service) {
        logFailure("The Secret Service cannot be reached", error.get());
        return std::nullopt;
    }
    raw = nullptr;
    ItemListPtr items(
        loadedClient().serviceSearchSync(service.get(), schema(), attributes.get(), flags, nullptr, &raw));
    error.reset(raw);
    if (error) {
        logFailure("The Secret Service search failed", error.get());
        return std::nullopt;
    }
    return items;
}

// The item's attributes as the Secret Service holds them: the schema's, and the schema's name, which libsecret adds
// to every item it stores and every search it makes under a schema.
SecretServiceSession::Attributes sessionAttributes(const std::filesystem::path& database) {
    return {{"application", kKeychainSecretServiceApplication},
            {"database", databaseAttribute(database)},
            {"xdg:schema", kSchemaName}};
}

// What a search over the session bus asks for: the schema's attributes alone, which name one database's key. A
// keyring that is locked matches no item on the schema's name (gnome-keyring keeps it out of what it can search while
// locked), so a key kept there would read as missing rather than locked.
SecretServiceSession::Attributes searchAttributes(const std::filesystem::path& database) {
    auto attributes = sessionAttributes(database);
    attributes.erase("xdg:schema");
    return attributes;
}

void reportMissingKey() {
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                     "The keychain master key is missing from the Secret Service");
}

// A libsecret search that found nothing: libsecret answers a bus on which no Secret Service is, and none can be
// started, with an empty search and no error. The key is missing only where a service answered.
Outcome missingOrUnreachable() {
    SecretServiceSession::Failure failure;
    const auto onBus = SecretServiceSession::serviceOnBus(failure);
    if (onBus != true) {
        reportFailure("The Secret Service cannot be reached",
                      onBus ? std::string_view("no Secret Service is on the session bus") : failure.reason);
        return {errSecNotAvailable, {}};
    }
    reportMissingKey();
    return {errSecItemNotFound, {}};
}

void reportUnrecordedKey() {
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                     "The Secret Service holds a keychain master key that the database does not record; it is kept, "
                     "and no new key is made");
}

void logHandedOver(const std::string& reason) {
    SystemLog::write(SystemLog::Priority::debug, "com.velk.quarnel", "Keychain",
                     "The Secret Service is reached through libsecret instead: " + reason);
}

// A stored secret that is not a key is as good as none: no key opens the database through it.
Outcome decodeKey(std::string_view text) {
    auto decoded = encoding::base64Decode(text);
    if (!decoded) return {errSecItemNotFound, {}};
    SecretBytes key(std::move(*decoded));
    if (key.size() != kKeyLength) return {errSecItemNotFound, {}};
    return {errSecSuccess, std::move(key)};
}

using SessionFailure = SecretServiceSession::Failure;

// The outcome of not opening a session, reported as libsecret reports it, after the same single wait for a service
// that does not answer; nothing where libsecret can do more (a session in plain text, for a service that offers no
// encrypted one).
std::optional<Outcome> failedToOpen(const SessionFailure& failure) {
    if (failure.kind == SessionFailure::Kind::unsupported) {
        logHandedOver(failure.reason);
        return std::nullopt;
    }
    reportFailure("The Secret Service cannot be reached", failure.reason);
    return Outcome{errSecNotAvailable, {}};
}

// The key read over the session bus with libsecret's search: unlocked items first, a key found only locked
// answered as locked (reading never prompts). Nothing when the service offers no encrypted session.
std::optional<Outcome> fetchThroughSession(const std::filesystem::path& database) {
    SessionFailure failure;
    auto session = SecretServiceSession::open(failure);
    if (!session) return failedToOpen(failure);
    const auto items = session->search(searchAttributes(database), failure);
    if (!items) {
        reportFailure("The Secret Service search failed", failure.reason);
        return Outcome{errSecNotAvailable, {}};
    }
    if (items->unlocked.empty()) {
        if (!items->locked.empty()) return Outcome{errSecInteractionNotAllowed, {}};
        reportMissingKey();
        return Outcome{errSecItemNotFound, {}};
    }
    const auto secret = session->secret(items->unlocked.front(), failure);
    if (!secret) {
        reportFailure("The keychain master key cannot be read", failure.reason);
        return Outcome{failure.kind == SessionFailure::Kind::locked ? errSecInteractionNotAllowed : errSecNotAvailable,
                       {}};
    }
    return decodeKey(std::string_view(reinterpret_cast<const char*>(secret->data()), secret->size()));
}

// A new key stored over the session bus in the default collection, as libsecret stores a password. Nothing where
// libsecret can do more: no encrypted session, or a service that would prompt first (a locked collection, no default
// collection), which libsecret then asks the user about.
std::optional<Outcome> createThroughSession(const std::filesystem::path& database, bool replaceExisting) {
    SessionFailure failure;
    auto session = SecretServiceSession::open(failure);
    if (!session) return failedToOpen(failure);
    const auto attributes = sessionAttributes(database);
    if (!replaceExisting) {
        const auto existing = session->search(searchAttributes(database), failure);
        if (!existing) {
            reportFailure("The Secret Service search failed", failure.reason);
            return Outcome{errSecNotAvailable, {}};
        }
        if (!existing->unlocked.empty() || !existing->locked.empty()) {
            reportUnrecordedKey();
            return Outcome{errSecDuplicateItem, {}};
        }
    }
    SecretBytes key(randomBytes(kKeyLength));
    std::string text = encoding::base64Encode(key.bytes());
    const SecretBytes value(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    OPENSSL_cleanse(text.data(), text.size());
    if (session->createItem(kDefaultCollection, kLabel, attributes, value, kSecretContentType, failure)) {
        return Outcome{errSecSuccess, std::move(key)};
    }
    // libsecret prompts where the service wants it, and reports a locked collection as it always has.
    if (failure.kind != SessionFailure::Kind::failed) {
        logHandedOver(failure.reason);
        return std::nullopt;
    }
    reportFailure("The keychain master key cannot be stored in the Secret Service", failure.reason);
    return Outcome{errSecNotAvailable, {}};
}

}  // namespace

bool sessionBusAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info {};
    return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

Outcome fetchFromSecretService(const std::filesystem::path& database) {
    // Every Secret Service call may wait on the session bus and the service (a silent one for many seconds).
    assertBlockingAllowed();
    assertOutsideWaitAllowed();
    if (!sessionBusAvailable()) {
        SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                         "No session bus: the Secret Service holding the keychain master key cannot be reached");
        return {errSecNotAvailable, {}};
    }
    if (auto outcome = fetchThroughSession(database)) return std::move(*outcome);
    if (!secretServiceClient()) return {errSecNotAvailable, {}};
    const auto& client = loadedClient();
    const ServiceConnectionRelease release;
    const auto items = findItems(attributesFor(database), SECRET_SEARCH_ALL);
    if (!items) return {errSecNotAvailable, {}};
    if (!*items) return missingOrUnreachable();
    auto* item = static_cast<SecretItem*>((*items)->data);
    Outcome outcome{errSecNotAvailable, {}};
    if (client.itemGetLocked(item)) {
        outcome.status = errSecInteractionNotAllowed;
    } else {
        GError* raw = nullptr;
        if (!client.itemLoadSecretSync(item, nullptr, &raw)) {
            GErrorPtr error(raw);
            logFailure("The keychain master key cannot be read", error.get());
            outcome.status = client.itemGetLocked(item) ? errSecInteractionNotAllowed : errSecNotAvailable;
        } else if (SecretValue* value = client.itemGetSecret(item)) {
            gsize length = 0;
            const gchar* text = client.valueGet(value, &length);
            outcome = decodeKey(std::string_view(text, length));
            client.valueUnref(value);
        }
    }
    return outcome;
}

Outcome createInSecretService(const std::filesystem::path& database, bool replaceExisting) {
    assertBlockingAllowed();
    assertOutsideWaitAllowed();
    if (!sessionBusAvailable()) return {errSecNotAvailable, {}};
    if (auto outcome = createThroughSession(database, replaceExisting)) return std::move(*outcome);
    if (!secretServiceClient()) return {errSecNotAvailable, {}};
    const auto& client = loadedClient();
    const ServiceConnectionRelease release;
    const auto attributes = attributesFor(database);
    if (!replaceExisting) {
        const auto existing = findItems(attributes, SECRET_SEARCH_NONE);
        if (!existing) return {errSecNotAvailable, {}};
        if (*existing) {
            reportUnrecordedKey();
            return {errSecDuplicateItem, {}};
        }
    }
    SecretBytes key(randomBytes(kKeyLength));
    std::string text = encoding::base64Encode(key.bytes());
    GError* raw = nullptr;
    const bool stored = client.passwordStorevSync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, kLabel,
                                                  text.c_str(), nullptr, &raw);
    const GErrorPtr error(raw);
    OPENSSL_cleanse(text.data(), text.size());
    if (!stored) {
        logFailure("The keychain master key cannot be stored in the Secret Service", error.get());
        const bool locked = error && error->domain == client.errorQuark() && error->code == SECRET_ERROR_IS_LOCKED;
        return {locked ? errSecInteractionNotAllowed : errSecNotAvailable, {}};
    }
    return {errSecSuccess, std::move(key)};
}

std::filesystem::path keyFilePath(const std::filesystem::path& database) {
    auto path = database;
    path += ".key";
    return path;
}

namespace {

// What opening the key file for reading found.
enum class KeyFileOpening {
    opened,
    missing,
    refused,  // this user may not read it, or it is not a regular file of this user's that only they can reach
    failed,   // anything else (no descriptor left, an I/O error)
};

KeyFileOpening openKeyFile(const std::filesystem::path& path, int& fd) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
                return KeyFileOpening::missing;
            case EACCES:
            case EPERM:
            case ELOOP:  // a link in the key file's place
                return KeyFileOpening::refused;
            default:
                return KeyFileOpening::failed;
        }
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        fd = -1;
        return KeyFileOpening::refused;
    }
    return KeyFileOpening::opened;
}

}  // namespace

std::optional<std::filesystem::path> refusedKeyFile(const std::filesystem::path& database) {
    auto path = keyFilePath(database);
    int fd = -1;
    const auto opening = openKeyFile(path, fd);
    if (fd >= 0) ::close(fd);
    if (opening != KeyFileOpening::refused) return std::nullopt;
    return path;
}

Outcome fetchFromFile(const std::filesystem::path& database) {
    const auto path = keyFilePath(database);
    int fd = -1;
    switch (openKeyFile(path, fd)) {
        case KeyFileOpening::opened:
            break;
        case KeyFileOpening::missing:
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                             "The keychain master key file is missing");
            return {errSecItemNotFound, {}};
        case KeyFileOpening::refused:
            // Only the user can mend it (its mode, its owner): unlocking a keyring does not help.
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                             "The keychain master key file " + path.string() +
                                 " is refused: it must be a regular file of this user that nobody else can read or "
                                 "write (mode 0600)");
            return {errSecFileAccessDenied, {}};
        case KeyFileOpening::failed:
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                             "The keychain master key file cannot be opened");
            return {errSecNotAvailable, {}};
    }
    SecretBytes key(kKeyLength + 1);
    std::size_t total = 0;
    while (total < key.size()) {
        const ssize_t count = ::read(fd, key.mutableData() + total, key.size() - total);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        total += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (total != kKeyLength) {
        SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                         "The keychain master key file is damaged");
        return {errSecItemNotFound, {}};
    }
    key.truncate(kKeyLength);
    return {errSecSuccess, std::move(key)};
}

Outcome createInFile(const std::filesystem::path& database, bool replaceExisting) {
    const auto finalPath = keyFilePath(database);
    auto path = finalPath;
    // Unless asked to replace it, a key file already there may seal a backup of this database and is kept. A
    // replacement is written beside it and renamed over it once on disk.
    if (replaceExisting) {
        path += ".new";
        ::unlink(path.c_str());
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST && !replaceExisting) {
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Keychain",
                             "A keychain master key file exists that the database does not record; it is kept, "
                             "and no new key is made");
            return {errSecDuplicateItem, {}};
        }
        return {errSecNotAvailable, {}};
    }
    SecretBytes key(randomBytes(kKeyLength));
    const bool ok = key.size() == kKeyLength && writeAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || (replaceExisting && ::rename(path.c_str(), finalPath.c_str()) != 0)) {
        ::unlink(path.c_str());
        return {errSecNotAvailable, {}};
    }
    return {errSecSuccess, std::move(key)};
}

void discardFromFile(const std::filesystem::path& database) {
    ::unlink(keyFilePath(database).c_str());
}

void discardFromSecretService(const std::filesystem::path& database) {
    assertBlockingAllowed();
    assertOutsideWaitAllowed();
    if (!secretServiceClient()) return;
    const ServiceConnectionRelease release;
    auto attributes = attributesFor(database);
    GError* raw = nullptr;
    loadedClient().passwordClearvSync(schema(), attributes.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) logFailure("An unrecorded keychain master key could not be removed", error.get());
}

}  // namespace platform::keychain_master_key
