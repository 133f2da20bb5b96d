#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Bytes.h"
#include "Platform/Json.h"
#include "Platform/Keychain.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {

inline constexpr const char* kGroupA = "K4R8T2M6QZ.group.velk.quarnel.shared";
inline constexpr const char* kGroupB = "K4R8T2M6QZ.group.velk.macquarnel.shared";

// A keychain in memory installed as the process's keychain, a scripted user-presence provider, and a
// recording logger, for the length of a test.
class KeychainTest : public ::testing::Test {
protected:
    KeychainTest()
        : keychain_(std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                         std::vector<std::string>{kGroupA, kGroupB})),
          scopedKeychain_(keychain_),
          presence_(std::make_shared<platform::ScriptedUserPresenceProvider>()),
          scopedPresence_(presence_),
          logger_(std::make_shared<velk::logger::testing::RecordingLogger>()) {}

    // Installs another keychain (a store that fails on purpose, say) in place of the in-memory one.
    void installKeychain(std::shared_ptr<platform::KeychainStore> store) {
        keychain_ = std::make_shared<platform::Keychain>(std::move(store), std::vector<std::string>{kGroupA, kGroupB});
        platform::Keychain::setStandard(keychain_);
    }

    // Every key item of the tag, with its attributes.
    std::vector<platform::KeychainItem> keyItems(const std::string& tag) {
        platform::KeychainQuery query;
        query.itemClass = platform::kSecClassKey;
        query.setApplicationTag(tag);
        query.matchLimit = platform::kSecMatchLimitAll;
        query.returnAttributes = true;
        std::vector<platform::KeychainItem> items;
        const platform::OSStatus status = keychain_->copyMatching(query, &items);
        EXPECT_TRUE(status == platform::errSecSuccess || status == platform::errSecItemNotFound) << status;
        return items;
    }

    std::shared_ptr<platform::Keychain> keychain_;
    platform::ScopedStandardKeychain scopedKeychain_;
    std::shared_ptr<platform::ScriptedUserPresenceProvider> presence_;
    platform::ScopedUserPresenceProvider scopedPresence_;
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_;
};

inline std::string jwkJson(const VelkJWK& jwk) {
    platform::json::OrderedJson json = platform::json::OrderedJson::object();
    for (const auto& [name, value] : jwk) json[name] = value.toOrderedJson();
    return json.dump();
}

// Verifies an ES256 token with PyJWT against a JWK; the answer's output is {"header": ..., "payload": ...}
// on success. With an audience, "aud" must match it.
// The files token.txt and jwk.json are left in folder.
inline quarnel::testsupport::CommandResult verifyWithPyJWT(const std::filesystem::path& folder,
                                                           const std::string& token, const VelkJWK& jwk,
                                                           const std::optional<std::string>& audience = std::nullopt) {
    using namespace quarnel::testsupport;
    writeTextFile(folder / "token.txt", token);
    writeTextFile(folder / "jwk.json", jwkJson(jwk));
    // By its path from the source root, so suites other than this one's can use it.
    const auto script = std::filesystem::path(VELK_SOURCE_DIR) / "VelkDeviceSDK/Tests/Keys/Data/verify_es256.py";
    std::vector<std::string> arguments = {VELK_PYTHON, script.string(), (folder / "token.txt").string(),
                                          (folder / "jwk.json").string()};
    if (audience) arguments.push_back(*audience);
    return runCommand(arguments, ErrorOutput::merge);
}

}  // namespace velk::sdk::testing
