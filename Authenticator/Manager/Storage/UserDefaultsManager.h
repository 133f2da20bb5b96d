#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/Manager/Storage/EncryptionManager.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Platform/Bytes.h"
#include "Platform/UserDefaults.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class UserDefaultsManagerProtocol {
public:
    virtual ~UserDefaultsManagerProtocol() = default;

    // Every key of the suite that begins with the prefix, in no particular order.
    virtual std::vector<std::string> keys(const std::string& withPrefix) = 0;
    // The suite, opened anew.
    virtual std::shared_ptr<platform::UserDefaults> initializeUserDefaults() = 0;
    // Wipes the suite and the key pair; answers the key deletion's result.
    [[nodiscard]] virtual bool cleanupUserDefaults() = 0;
    virtual void save(const platform::Bytes& data, const std::string& with, bool encryptData) = 0;
    virtual platform::Bytes data(const std::string& with, bool readUnencrypted, bool forbidCleanup) = 0;
};

// The application group's user-defaults suite as a store of byte values, encrypted on request with the
// record-encryption pair ("com.velk.macqn.UserDefault" in the shared keychain group). Nothing in an entry says
// whether it is encrypted: a reader passes the writer's choice.
//
// Recovery: a value that the stored pair cannot decrypt (or that no pair can, because none exists), and a key
// that cannot encrypt at all, wipe the whole suite and the pair, reported through the crash-reporting object.
// A keychain that cannot be read (locked, unavailable) wipes nothing: the values are still good.
//
// Errors: the suite cannot be opened: DeviceAuthenticatorError storageError(missingAppGroupEntitlement);
// nothing under the key: StorageError itemNotFound; a failed encryption or decryption or write: StorageError
// generalStorageError. No state beyond its fields; callable from any thread off the main queue; reports are
// posted to the main queue.
class UserDefaultsManager : public UserDefaultsManagerProtocol {
public:
    static constexpr const char* kAppGroupId = "K4R8T2M6QZ.group.velk.macquarnel.shared";
    static constexpr const char* kKeychainSharingGroupID = "K4R8T2M6QZ.group.velk.quarnel.shared";
    static constexpr const char* kKeyTagSuffix = "UserDefault";

    UserDefaultsManager(std::string appGroupId, std::shared_ptr<KeyPairProviderProtocol> kprovider,
                        std::shared_ptr<CrashReportingProtocol> crashReportingManager,
                        std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    // The record-encryption key store of the application's suite, on the given keychain (none: the process's
    // keychain, looked up at first use).
    static std::shared_ptr<KeychainManager> makeRecordKeyStore(std::shared_ptr<platform::Keychain> keychain,
                                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                                               std::shared_ptr<MetricsCollectorProtocol> metricsLogger);

    std::vector<std::string> keys(const std::string& withPrefix) override;
    std::shared_ptr<platform::UserDefaults> initializeUserDefaults() override;
    bool cleanupUserDefaults() override;
    void save(const platform::Bytes& data, const std::string& with, bool encryptData) override;
    platform::Bytes data(const std::string& with, bool readUnencrypted, bool forbidCleanup) override;

    const std::string& appGroupId() const { return appGroupId_; }

private:
    void postReport(const std::string& title, const std::string& description, const platform::Error& error,
                    const std::string& handedOverText, const std::string& failedText, bool failureIsError) const;

    const std::string appGroupId_;
    const std::optional<std::string> keychainSharingGroupID_;
    const std::shared_ptr<KeyPairProviderProtocol> kprovider_;
    EncryptionManager encryptionManager_;  // stateless, over kprovider_
    const std::shared_ptr<CrashReportingProtocol> crashReportingManager_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
};

}  // namespace quarnel
