#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Sqlite.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLiteEncryptionManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLitePersistentStorage.h"
#include "VelkDeviceSDK/Sources/QuarnelSharedSQLite.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {

// Passes every operation to the real key manager, except that the private key's state can be scripted, and
// counts the key lookups.
class ScriptedKeyStateCrypto : public VelkSharedCryptoProtocol {
public:
    explicit ScriptedKeyStateCrypto(std::shared_ptr<VelkSharedCryptoProtocol> inner) : inner_(std::move(inner)) {}

    std::optional<CryptoKeyState> scriptedState;
    int lookups = 0;
    int generations = 0;

    const std::string& accessGroupId() const override { return inner_->accessGroupId(); }
    platform::KeyRef generate(platform::KeyType type, const std::string& tag, bool useSecureEnclave, bool useBiometrics,
                              bool isAccessibleOnOtherDevice,
                              const std::optional<BiometricEnrollmentSettings>& biometricSettings) override {
        ++generations;
        return inner_->generate(type, tag, useSecureEnclave, useBiometrics, isAccessibleOnOtherDevice,
                                biometricSettings);
    }
    bool deleteKeyPair(const std::string& tag) override { return inner_->deleteKeyPair(tag); }
    std::optional<platform::KeyRef> get(CryptoKeyType keyOf, const std::string& tag,
                                        const std::shared_ptr<platform::LAContext>& context) override {
        ++lookups;
        return inner_->get(keyOf, tag, context);
    }
    CryptoKeyAvailability checkPrivateKeyAvailability(const std::string& tag) override {
        if (scriptedState) return {*scriptedState, std::nullopt};
        return inner_->checkPrivateKeyAvailability(tag);
    }

private:
    std::shared_ptr<VelkSharedCryptoProtocol> inner_;
};

// Column encryption that fails on demand: texts (user names), bytes (secrets), or both.
class FailingColumnEncryption : public VelkSQLiteColumnEncryptionManagerProtocol {
public:
    explicit FailingColumnEncryption(std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol> inner)
        : inner_(std::move(inner)) {}

    bool failTexts = false;
    bool failBytes = false;

    Bytes encrypt(const std::string& string) override {
        if (failTexts) throw failure();
        return inner_->encrypt(string);
    }
    Bytes encrypt(const Bytes& data) override {
        if (failBytes) throw failure();
        return inner_->encrypt(data);
    }
    Bytes decrypt(const Bytes& data) override { return inner_->decrypt(data); }

private:
    static DeviceAuthenticatorError failure() {
        return DeviceAuthenticatorError::securityError(SecurityError::invalidSecKey("scripted failure"));
    }
    std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol> inner_;
};

// A database folder in a private home, stores over it, and the enrollments of StoreFixture.
class SQLiteFixture : public StoreFixture {
public:
    SQLiteFixture() : columnEncryption(std::make_shared<VelkSQLiteEncryptionManager>(crypto, false)) {}

    const std::filesystem::path databasePath() const { return home.path() / "SQLite" / "db"; }

    // A storage object of its own for the file (not the process-wide one), so a test can close its pool.
    std::shared_ptr<VelkSQLitePersistentStorage> makePersistentStorage() {
        return std::make_shared<VelkSQLitePersistentStorage>(
            databasePath(), DeviceSDKStorageVersion::v2, platform::FileManager::defaultManager(),
            std::make_shared<VelkSQLiteConnectionBuilder>(), std::nullopt, logger);
    }
    template <class Store = QuarnelSharedSQLite>
    std::shared_ptr<Store> makeSQLiteStore(
        std::shared_ptr<VelkSQLitePersistentStorageProtocol> storage = nullptr,
        std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol> encryption = nullptr) {
        return std::make_shared<Store>(storage ? std::move(storage) : makePersistentStorage(), crypto, nullptr,
                                       encryption ? std::move(encryption) : columnEncryption, config, logger);
    }

    // The database (by default the fixture's own file) as Python's sqlite3 module reads it.
    nlohmann::json pythonDump(const std::optional<std::filesystem::path>& path = std::nullopt) const {
        auto result = quarnel::testsupport::runCommand({VELK_PYTHON,
                                                        quarnel::testsupport::testDataPath("dump_database.py").string(),
                                                        path.value_or(databasePath()).string()});
        EXPECT_TRUE(result.succeeded()) << result.output;
        return result.succeeded() ? nlohmann::json::parse(result.output) : nlohmann::json();
    }

    // Runs statements on the file (by default the fixture's own) directly, as another program would.
    void sql(const std::string& script, const std::optional<std::filesystem::path>& path = std::nullopt) const {
        auto result = quarnel::testsupport::runCommand({"sqlite3", path.value_or(databasePath()).string(), script},
                                                       quarnel::testsupport::ErrorOutput::merge);
        ASSERT_TRUE(result.succeeded()) << result.output;
    }

    // How many log entries carried the event.
    std::size_t logged(const std::string& eventName) const {
        std::size_t count = 0;
        for (const auto& entry : logger->entries()) count += entry.eventName == eventName ? 1 : 0;
        return count;
    }

    quarnel::testsupport::PrivateXdgHome home;
    std::shared_ptr<VelkSQLiteEncryptionManager> columnEncryption;
};

}  // namespace velk::sdk::testing
