#pragma once
// Test support of the encrypted store: keychains whose answers a test can script, a report sender that records,
// and a fixture with a private home, a pumped main queue and the store's collaborators.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/ScopedMainExecutor.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Dispatch.h"
#include "Platform/KeyCertificate.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::testing {

inline constexpr const char* kKeychainGroup = "K4R8T2M6QZ.group.velk.quarnel.shared";
inline constexpr const char* kAppGroup = "K4R8T2M6QZ.group.velk.macquarnel.shared";
// The application tag of the record-encryption key pair in the keychain group.
inline constexpr const char* kRecordKeyTag = "com.velk.macqn.UserDefault";

// A store that answers every operation with a scripted status while one is set (a locked Secret Service is
// -25308), and otherwise passes to the store it wraps.
class ScriptedKeychainStore : public platform::KeychainStore {
public:
    explicit ScriptedKeychainStore(std::shared_ptr<platform::KeychainStore> inner) : inner_(std::move(inner)) {}

    void failWith(platform::OSStatus status) { scripted_ = status; }
    void answerNormally() { scripted_ = platform::errSecSuccess; }

    // How many calls came from the main thread, and from any.
    int mainThreadCalls() const { return mainThreadCalls_.load(); }
    int calls() const { return calls_.load(); }

    platform::OSStatus perform(bool write,
                               const std::function<platform::OSStatus(platform::KeychainStoreTransaction&)>& body) override {
        ++calls_;
        if (platform::MainQueue::isMainThread()) ++mainThreadCalls_;
        if (const platform::OSStatus status = scripted_.load(); status != platform::errSecSuccess) return status;
        return inner_->perform(write, body);
    }

    // The key items under a tag as the store holds them: (label, private?) pairs, oldest first.
    std::vector<std::pair<std::string, bool>> keyItems(const std::string& tag) {
        std::vector<std::pair<std::string, bool>> found;
        (void)inner_->perform(false, [&](platform::KeychainStoreTransaction& transaction) {
            std::vector<platform::StoredKeychainItem> items;
            const platform::OSStatus status = transaction.items(platform::kSecClassKey, &items);
            for (const auto& item : items) {
                if (item.attributes.applicationTag != platform::bytesFromString(tag)) continue;
                found.emplace_back(item.attributes.label.value_or(""),
                                   item.attributes.keyClass == platform::kSecAttrKeyClassPrivate);
            }
            return status;
        });
        return found;
    }

    // The private key under a tag as PKCS#8 DER: what an independent implementation needs to open our values.
    platform::Bytes privateKeyPkcs8(const std::string& tag) {
        platform::Bytes pkcs8;
        (void)inner_->perform(false, [&](platform::KeychainStoreTransaction& transaction) {
            std::vector<platform::StoredKeychainItem> items;
            if (const auto status = transaction.items(platform::kSecClassKey, &items); status != platform::errSecSuccess) {
                return status;
            }
            for (const auto& item : items) {
                if (item.attributes.applicationTag != platform::bytesFromString(tag) ||
                    item.attributes.keyClass != platform::kSecAttrKeyClassPrivate) {
                    continue;
                }
                platform::KeychainSecret secret;
                const auto status = transaction.readSecret(item.id, &secret);
                pkcs8 = secret.data.bytes();
                return status;
            }
            return platform::errSecItemNotFound;
        });
        return pkcs8;
    }

private:
    std::shared_ptr<platform::KeychainStore> inner_;
    std::atomic<platform::OSStatus> scripted_{platform::errSecSuccess};
    std::atomic<int> mainThreadCalls_{0};
    std::atomic<int> calls_{0};
};

// Records the reports it is handed and answers success (or failure, when told).
class RecordingCrashReporting : public CrashReportingProtocol {
public:
    struct Report {
        std::string title;
        std::string description;
        std::string errorDomain;
    };

    bool userConfirmationHandler() override { return true; }
    void sendUserReport(const std::string& title, const std::string& description, const platform::Error& error,
                        const std::function<void()>& onSuccess, const std::function<void()>& onFailure) override {
        {
            std::lock_guard guard(mutex_);
            reports_.push_back({title, description, error.domain()});
        }
        if (failing_) {
            onFailure();
        } else {
            onSuccess();
        }
    }
    std::vector<Report> reports() const {
        std::lock_guard guard(mutex_);
        return reports_;
    }
    void setFailing(bool failing) { failing_ = failing; }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
    std::atomic<bool> failing_{false};
};

// A private home, a main queue the test pumps, a keychain over a scriptable store (in memory unless a test
// gives another) and the record store of the application's suite over them.
class StoreFixture {
public:
    explicit StoreFixture(std::shared_ptr<platform::KeychainStore> store = platform::makeInMemoryKeychainStore())
        : store_(std::make_shared<ScriptedKeychainStore>(std::move(store))),
          keychain_(std::make_shared<platform::Keychain>(
              store_, std::vector<std::string>{kKeychainGroup, kAppGroup})) {}

    std::shared_ptr<KeychainManager> keyStore(const std::string& tagSuffix = UserDefaultsManager::kKeyTagSuffix,
                                              EncryptionType type = EncryptionType::eceisAESGCM,
                                              std::optional<std::string> group = std::string(kKeychainGroup)) {
        return std::make_shared<KeychainManager>(tagSuffix, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                                 type, std::move(group), keychain_, logger_, metrics_);
    }

    std::shared_ptr<UserDefaultsManager> store(std::string appGroup = kAppGroup,
                                               std::shared_ptr<KeyPairProviderProtocol> provider = nullptr) {
        return std::make_shared<UserDefaultsManager>(std::move(appGroup), provider ? provider : keyStore(), reports_,
                                                     logger_);
    }

    std::filesystem::path suiteFile() const {
        return home_.dataHome() / "quarnel" / kAppGroup / (std::string(kAppGroup) + ".plist");
    }

    quarnel::testsupport::PrivateXdgHome home_;
    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    quarnel::testsupport::ScopedMainExecutor mainQueue_{runLoop_};
    std::shared_ptr<ScriptedKeychainStore> store_;
    std::shared_ptr<platform::Keychain> keychain_;
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    std::shared_ptr<RecordingCrashReporting> reports_ = std::make_shared<RecordingCrashReporting>();
};

// Stores the identity of a PEM text (a key and its certificate) in the keychain; answers the certificate.
inline platform::Certificate storeIdentity(platform::Keychain& keychain, const platform::Bytes& pemPair) {
    std::optional<platform::Identity> identity;
    if (platform::pemIdentityImport(pemPair, &identity) != platform::errSecSuccess ||
        keychain.addIdentity(*identity, {}) != platform::errSecSuccess) {
        throw std::runtime_error("the identity could not be stored");
    }
    return identity->certificate;
}

// What an org sends as "issuerDN" for the issuer of a certificate file: the fake org's own computation.
inline std::string orgIssuerDN(const std::filesystem::path& certificate) {
    const auto result = quarnel::testsupport::runCommand(
        {VELK_PYTHON, quarnel::testsupport::peerScript("device_management.py").string(), "issuer-dn",
         certificate.string()},
        quarnel::testsupport::ErrorOutput::merge);
    if (!result.succeeded()) throw std::runtime_error("issuer-dn: " + result.output);
    return result.output.substr(0, result.output.find('\n'));
}

}  // namespace quarnel::testing
