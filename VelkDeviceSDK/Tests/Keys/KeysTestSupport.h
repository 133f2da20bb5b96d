#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/Json.h"
#include "Platform/Keychain.h"
#include "Platform/LocalAuthenticationScripted.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {

inline constexpr const char* kGroupA = "K4R8T2M6QZ.group.velk.quarnel.shared";
inline constexpr const char* kGroupB = "K4R8T2M6QZ.group.velk.macquarnel.shared";

// A private folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-keys.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quoteArgument(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Output (standard output and error together) and exit status of a command.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::filesystem::path dataFile(const std::string& name) {
    return std::filesystem::path(VELK_TEST_DATA_DIR) / name;
}

// A clock that stands still.
class FixedClock : public platform::Clock {
public:
    explicit FixedClock(double secondsSince1970) : now_(secondsSince1970) {}
    platform::Date now() const override { return now_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }

private:
    platform::Date now_;
};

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
        keychain_->copyMatching(query, &items);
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
inline CommandResult verifyWithPyJWT(const std::filesystem::path& folder, const std::string& token, const VelkJWK& jwk,
                                     const std::optional<std::string>& audience = std::nullopt) {
    writeFile(folder / "token.txt", token);
    writeFile(folder / "jwk.json", jwkJson(jwk));
    std::string command = std::string(VELK_PYTHON) + " " + quoteArgument(dataFile("verify_es256.py").string()) + " " +
                          quoteArgument((folder / "token.txt").string()) + " " +
                          quoteArgument((folder / "jwk.json").string());
    if (audience) command += " " + quoteArgument(*audience);
    return run(command);
}

}  // namespace velk::sdk::testing
