#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Keychain.h"

namespace platform::testing {

inline constexpr const char* kGroupA = "K4R8T2M6QZ.group.velk.quarnel.shared";
inline constexpr const char* kGroupB = "K4R8T2M6QZ.group.velk.macquarnel.shared";
inline constexpr const char* kForeignGroup = "OTHERTEAM1.group.someone.else";

// Touch ID of the fingers enrolled now, or the device owner's password.
inline constexpr SecAccessControlCreateFlags kTouchIdOrPassword =
    kSecAccessControlBiometryCurrentSet | kSecAccessControlOr | kSecAccessControlDevicePasscode;

inline SqliteKeychainStoreOptions fileKeyOptions(const std::filesystem::path& database) {
    SqliteKeychainStoreOptions options;
    options.databasePath = database;
    options.masterKeyLocation = KeychainMasterKeyLocation::file;
    return options;
}

// A store kind that the keychain's behaviour is checked against.
struct Backend {
    std::string name;
    std::function<std::shared_ptr<KeychainStore>(const std::filesystem::path& folder)> make;
};

inline std::vector<Backend> allBackends() {
    return {Backend{"InMemory", [](const std::filesystem::path&) { return makeInMemoryKeychainStore(); }},
            Backend{"Sqlite", [](const std::filesystem::path& folder) {
                        return makeSqliteKeychainStore(fileKeyOptions(folder / "keychain.db"));
                    }}};
}

// Each case is named after its store ("KeychainConformance.AddRejectsDuplicateAndKeepsFirstValue/Sqlite"), and a
// failure message names the store rather than printing the parameter's bytes.
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param.name;
}
inline void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.name;
}

inline std::shared_ptr<Keychain> makeKeychain(std::shared_ptr<KeychainStore> store) {
    return std::make_shared<Keychain>(std::move(store), std::vector<std::string>{kGroupA, kGroupB});
}

inline KeychainQuery genericPassword(std::optional<std::string> service, std::optional<std::string> account) {
    KeychainQuery query;
    query.itemClass = kSecClassGenericPassword;
    query.service = std::move(service);
    query.account = std::move(account);
    return query;
}

}  // namespace platform::testing
