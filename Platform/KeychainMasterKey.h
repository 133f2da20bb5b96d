#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/KeychainStatus.h"
#include "Platform/SecretBytes.h"

// The 256-bit master key that seals the secrets of a keychain database, and the two places it can live.
// Internal to the keychain layer.
namespace platform::keychain_master_key {

inline constexpr std::size_t kKeyLength = 32;

// The outcome of fetching or creating a key: the key, or a status (errSecNotAvailable when the place cannot be
// reached, errSecItemNotFound when it answers but holds no usable key for the database (none, or one that is not a
// key), errSecInteractionNotAllowed when the Secret Service is locked, errSecDuplicateItem when creating finds a key
// already there and was not asked to replace it).
struct Outcome {
    OSStatus status = errSecSuccess;
    SecretBytes key;
};

// Whether a session bus is there to ask (DBUS_SESSION_BUS_ADDRESS, or the bus socket in XDG_RUNTIME_DIR).
bool sessionBusAvailable();

// The Secret Service, through libsecret: one item per database, labelled "Quarnel keychain master key",
// with the attributes application = "quarnel-keychain" and database = the database path.
Outcome fetchFromSecretService(const std::filesystem::path& database);
// With replaceExisting, a key already kept for the database is replaced by the new one, and only once the new one is
// stored (the service swaps the item's secret in one call).
Outcome createInSecretService(const std::filesystem::path& database, bool replaceExisting = false);
// Removes a key that was just made for a database that never recorded it.
void discardFromSecretService(const std::filesystem::path& database);

// A 0600 file of exactly 32 bytes beside the database, owned by the user. A file that this user cannot read, that
// others could read, or that belongs to someone else, is refused (errSecFileAccessDenied, with the file named in
// the log).
std::filesystem::path keyFilePath(const std::filesystem::path& database);
Outcome fetchFromFile(const std::filesystem::path& database);
// The key file, when it is there and fetchFromFile would refuse it.
std::optional<std::filesystem::path> refusedKeyFile(const std::filesystem::path& database);
// With replaceExisting, a key file already there is replaced by the new one, and only once the new one is on disk
// (written beside it, then renamed over it).
Outcome createInFile(const std::filesystem::path& database, bool replaceExisting = false);
void discardFromFile(const std::filesystem::path& database);

}  // namespace platform::keychain_master_key
