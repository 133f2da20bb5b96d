/*
 * Supplies the building blocks of the storage tests: helpers that turn a throw into a value and
 * stored bytes into text or JSON, storages and keychain stores that keep data in memory or fail on
 * purpose, and a fixture that makes enrollments with real keys. The fixture installs its own
 * keychain before it creates the crypto manager, and passes that manager, one config and one
 * logger to the stores and records it makes. These depend on that keychain, so use them while the
 * fixture is alive. Wrapping the in-memory storage in the intercepting one lets a test fail or
 * stop a store at a chosen operation.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AppMetadata.h"
#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/Json.h"
#include "Platform/Keychain.h"
#include "Platform/Tests/Defaults/DefaultsTestSupport.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Sources/FactorMethodViews.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {

using platform::Bytes;
using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;

// Where the key-value store keeps its layout version, spelled as stores on disk have it.
inline constexpr const char* kVersionKey = "DeviceSDK_KeyValueStorageVersion";

// The error a test expects, by kind: runs `body` and answers what it threw.
template <class Error, class Body>
std::optional<Error> thrownBy(Body&& body) {
    // An exception of another type is not caught here and reaches the test, which then fails. The
    // answer is a copy made as Error, so a subclass loses its extra parts. Without a throw the
    // result is empty.
    try {
        body();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// "storageError(itemNotFound)", "internalError(\"...\")": the printed form makes failures readable.
inline std::string printed(const std::optional<DeviceAuthenticatorError>& error) {
    return error ? error->debugDescription() : std::string("no error");
}

inline std::string jsonText(const Bytes& bytes) {
    return platform::stringFromBytes(bytes);
}
// Bytes that are not valid JSON make the parser throw, which fails the test that asked.
inline nlohmann::json jsonOf(const Bytes& bytes) {
    return nlohmann::json::parse(jsonText(bytes));
}
// A stored value as read from a storage; a missing one fails the test that reads it.
inline std::string jsonText(const std::optional<Bytes>& bytes) {
    // Thrown rather than answered as empty text, so the failure names the missing value and not a
    // JSON parse error.
    if (!bytes) throw std::runtime_error("no value is stored under the key");
    return jsonText(*bytes);
}
inline nlohmann::json jsonOf(const std::optional<Bytes>& bytes) {
    return nlohmann::json::parse(jsonText(bytes));
}
// The default nlohmann object keeps its keys sorted and dump() writes no extra spaces, so equal
// JSON values give equal bytes whatever order they were built in.
inline Bytes bytesOf(const nlohmann::json& json) {
    return platform::bytesFromString(json.dump());
}

// Another implementation of the enrollment interface, which the stores do not know how to keep
// and the product does not count as its own.
class ForeignEnrollment : public AuthenticatorEnrollmentProtocol {
public:
    std::string enrollmentId() const override { return "foreign"; }
    // The parse result is dereferenced unchecked, which holds because the address is a fixed,
    // well-formed literal.
    Organization organization() const override { return {"o1", *platform::Url::parse("https://o1.example.com")}; }
    User user() const override { return {"u1", std::nullopt}; }
    bool userVerificationEnabled() const override { return false; }
    // The completion is dropped without being called, here and in the other update and retrieve
    // methods, so a test must not wait for it.
    void updateUserVerification(const std::optional<std::string>&, bool, Completion) override {}
    bool isCIBAEnabled() const override { return false; }
    void updateCIBATransactions(const std::optional<std::string>&, bool, Completion) override {}
    void updatePushToken(const platform::Bytes&, const std::optional<std::string>&, Completion) override {}
    void retrievePushChallenges(const AuthToken&, std::int64_t, PushChallengesCompletion) override {}
    void deleteFromDevice() override {}
};

// A shared storage in memory.
class MemorySharedStorage : public _VelkSharedStorageProtocol {
public:
    std::string underlyingStorageDescription() const override { return "Memory"; }
    std::optional<std::string> sharedAccessId() const override { return std::nullopt; }

    // An existing value under the key is replaced. The lock taken here and in the other data
    // methods allows use from several threads.
    void setData(const Bytes& data, const std::string& forKey) override {
        std::lock_guard<std::mutex> guard(mutex_);
        values_[forKey] = data;
    }
    // Hands out a copy, so the result stays valid after a later write or removal.
    std::optional<Bytes> data(const std::string& forKey) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = values_.find(forKey);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    // The map is ordered, so the keys come back sorted. With "a1", "a2" and "b1" stored, the
    // prefix "a" gives "a1" and "a2", and an empty prefix gives all three.
    std::vector<std::string> keys(const std::string& withPrefix) override {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> keys;
        for (const auto& [key, value] : values_) {
            if (key.starts_with(withPrefix)) keys.push_back(key);
        }
        return keys;
    }
    // Erasing an absent key does nothing, which matches what the tests ask of the user defaults
    // storage.
    void removeData(const std::string& forKey) override {
        std::lock_guard<std::mutex> guard(mutex_);
        values_.erase(forKey);
    }

    // A full copy under one lock, so it shows a single moment even while others write. It can be
    // handed to replaceAll later to put that state back.
    std::map<std::string, Bytes> snapshot() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_;
    }
    // Replaces the whole content and does not merge: keys absent from the new map are gone
    // afterwards.
    void replaceAll(std::map<std::string, Bytes> values) {
        std::lock_guard<std::mutex> guard(mutex_);
        values_ = std::move(values);
    }

private:
    // Mutable because the const snapshot() has to lock it too.
    mutable std::mutex mutex_;
    std::map<std::string, Bytes> values_;
};

// Passes every operation to another storage after asking a hook, which may throw (a failing storage) or
// end the process (a crash at that step).
class InterceptingStorage : public _VelkSharedStorageProtocol {
public:
    enum class Operation { set, read, list, remove };
    using Hook = std::function<void(Operation, const std::string& key)>;

    explicit InterceptingStorage(std::shared_ptr<_VelkSharedStorageProtocol> inner) : inner_(std::move(inner)) {}

    // May be called at any point between operations; an empty hook switches interception off
    // again.
    void setHook(Hook hook) {
        std::lock_guard<std::mutex> guard(mutex_);
        hook_ = std::move(hook);
    }

    // This and sharedAccessId go straight to the inner storage without asking the hook.
    std::string underlyingStorageDescription() const override { return inner_->underlyingStorageDescription(); }
    std::optional<std::string> sharedAccessId() const override { return inner_->sharedAccessId(); }
    // The hook runs first, so when it throws the inner storage is left unchanged and the caller
    // sees the hook's exception.
    void setData(const Bytes& data, const std::string& forKey) override {
        intercept(Operation::set, forKey);
        inner_->setData(data, forKey);
    }
    std::optional<Bytes> data(const std::string& forKey) override {
        intercept(Operation::read, forKey);
        return inner_->data(forKey);
    }
    std::vector<std::string> keys(const std::string& withPrefix) override {
        // For a listing the hook receives the prefix in place of a key, possibly an empty string.
        intercept(Operation::list, withPrefix);
        return inner_->keys(withPrefix);
    }
    void removeData(const std::string& forKey) override {
        intercept(Operation::remove, forKey);
        inner_->removeData(forKey);
    }

private:
    // The hook is copied under the lock and called after the lock is released. Calling it while
    // locked would deadlock a hook that uses this storage again or replaces itself through
    // setHook, because std::mutex is not recursive. An operation that has already taken its copy
    // finishes with the old hook.
    void intercept(Operation operation, const std::string& key) {
        Hook hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hook = hook_;
        }
        // The check is needed because calling an empty std::function throws
        // std::bad_function_call.
        if (hook) hook(operation, key);
    }

    // Shared ownership lets a test keep its own pointer to the inner storage and look at the data
    // without triggering the hook.
    std::shared_ptr<_VelkSharedStorageProtocol> inner_;
    std::mutex mutex_;
    Hook hook_;
};

// A keychain store whose writes all fail, for secrets that cannot be saved.
class ReadOnlyKeychainStore : public platform::KeychainStore {
public:
    ReadOnlyKeychainStore() : inner_(platform::makeInMemoryKeychainStore()) {}
    platform::OSStatus perform(
        bool write, const std::function<platform::OSStatus(platform::KeychainStoreTransaction&)>& body) override {
        // The flag alone decides, before the body runs, so a refused transaction has no partial
        // effect. As the inner store starts empty and gets no writes, reads that pass through find
        // nothing.
        if (write) return platform::errSecIO;
        return inner_->perform(write, body);
    }

private:
    std::shared_ptr<platform::KeychainStore> inner_;
};

// A keychain whose master key cannot be reached (a locked Secret Service): every operation fails.
class LockedKeychainStore : public platform::KeychainStore {
public:
    platform::OSStatus perform(bool,
                               const std::function<platform::OSStatus(platform::KeychainStoreTransaction&)>&) override {
        // The body is not run, for reads as well as writes. That sets this store apart from the
        // read-only one, where a lookup still works and reports a missing item.
        return platform::errSecInteractionNotAllowed;
    }
};

// An org's authenticator description as the org sends it, with one push and one signed-nonce method.
inline AuthenticatorMetaDataModel makeMetadata(const std::string& id) {
    // The id is spliced into the JSON text without escaping, so it must not contain quotes or
    // backslashes.
    return AuthenticatorMetaDataModel::fromJson(nlohmann::json::parse(R"({
        "id": ")" + id + R"(",
        "key": "velk_verify",
        "type": "app",
        "status": "ACTIVE",
        "name": "Velk Verify",
        "settings": {"userVerification": "REQUIRED", "oauthClientId": "client-1"},
        "_links": {"enroll": {"href": "https://o.example.com/idp/authenticators"}},
        "_embedded": {"methods": [
            {"type": "push", "status": "ACTIVE"},
            {"type": "signed_nonce", "status": "ACTIVE"}
        ]}
    })"));
}

// Which methods an enrollment made for a test has.
struct Methods {
    // An enrollment made with the default Methods has push alone; a test switches the others on by
    // name.
    bool push = true;
    bool totp = false;
    bool signedNonce = false;
};

// Builds enrollments, device enrollments and policies over a key-value store, with an in-memory keychain
// installed as the process's keychain for the life of the object.
class StoreFixture {
public:
    // The one-time-password secret of every TOTP method made here: bytes that appear nowhere else.
    static Bytes totpSecret() { return platform::bytesFromString("K7#totp-secret-bytes!"); }

    // Pass a failing store to see how secrets that cannot be saved are handled; the default keeps
    // items in memory, so nothing outlives the fixture.
    explicit StoreFixture(
        std::shared_ptr<platform::KeychainStore> keychainStore = platform::makeInMemoryKeychainStore())
        : keychain_(std::make_shared<platform::Keychain>(std::move(keychainStore),
                                                         platform::AppMetadata::entitledKeychainAccessGroups())),
          installedKeychain_(keychain_),
          logger(std::make_shared<RecordingLogger>()),
          crypto(std::make_shared<VelkCryptoManager>("", std::make_shared<SecKeyHelper>(), logger)),
          config(std::make_shared<ApplicationConfig>("Quarnel", "1.0", platform::AppMetadata::applicationGroup())) {}

    // Two calls with the same shared storage give two managers over the same data, so a test can
    // check what a freshly made manager reads back.
    std::shared_ptr<VelkKeyValueStorageManager> makeStore(std::shared_ptr<_VelkSharedStorageProtocol> shared) {
        return std::make_shared<VelkKeyValueStorageManager>(std::move(shared), crypto, nullptr, config, logger);
    }

    // An enrollment of the org's user; its keys are real keys in the keychain.
    std::shared_ptr<AuthenticatorEnrollment> makeEnrollment(const std::shared_ptr<PersistentStorageProtocol>& store,
                                                            const std::string& orgId, const std::string& userId,
                                                            const std::string& enrollmentId, double createdAt,
                                                            Methods methods = {}) {
        // Names are derived from the enrollment id: "e1" gives the push method "push-e1" with key
        // tag "pop-e1". Ids must therefore differ between enrollments, or their tags coincide.
        // Nothing is written to the key-value store here; enroll does that.
        AuthenticatorEnrollment::Factors factors;
        if (methods.push) {
            auto record = std::make_shared<VelkFactorMetadataPush>(
                "push-" + enrollmentId, generateKey("pop-" + enrollmentId), std::nullopt, std::nullopt, std::nullopt);
            factors.push_back(std::make_shared<VelkFactorPush>(record, crypto, nullptr, logger));
        }
        // Unlike the other two methods this one gets no generated key pair. Its record carries the
        // shared secret and a key name, "totp-key-e1" for enrollment "e1".
        if (methods.totp) {
            auto record =
                std::make_shared<VelkFactorMetadataTOTP>("totp-" + enrollmentId, 6, 30, VelkTOTPAlgorithmType::hmacSha1,
                                                         totpSecret(), "totp-key-" + enrollmentId);
            factors.push_back(VelkFactorTOTP::make(record, crypto, nullptr, logger, false));
        }
        // The "nonce-pop-" prefix keeps this key apart from the push key of the same enrollment,
        // which is tagged "pop-".
        if (methods.signedNonce) {
            auto record = std::make_shared<VelkFactorMetadataSignedNonce>(
                "nonce-" + enrollmentId, generateKey("nonce-pop-" + enrollmentId), std::nullopt);
            factors.push_back(std::make_shared<VelkFactorSignedNonce>(record, crypto, nullptr, logger));
        }
        // The device id "device-" plus the org id equals the one makeDeviceEnrollment uses, so
        // both records of an org agree. The org id becomes part of a host name and the parsed URL
        // is dereferenced unchecked, so it must be valid there, as "o1" is.
        return std::make_shared<AuthenticatorEnrollment>(
            Organization{orgId, *platform::Url::parse("https://" + orgId + ".example.com")},
            User{userId, userId + " name"}, enrollmentId, "device-" + orgId, std::nullopt, platform::Date(createdAt),
            std::move(factors), crypto, nullptr, store, config, logger, nullptr, std::make_shared<FactorMethodViews>());
    }

    static std::shared_ptr<AuthenticatorPolicy> makePolicy(const std::string& orgId) {
        return std::make_shared<AuthenticatorPolicy>(makeMetadata("aut-" + orgId));
    }

    // The org's device enrollment, with a real client-instance key pair under its tag.
    VelkDeviceEnrollment makeDeviceEnrollment(const std::string& orgId, bool withOrgId = true) {
        // Without the org id the record still carries the org's URL, so a test can build a device
        // enrollment that names its org by address alone.
        return VelkDeviceEnrollment("device-" + orgId, platform::Url::parse("https://" + orgId + ".example.com"),
                                    withOrgId ? std::optional<std::string>(orgId) : std::nullopt, "instance-" + orgId,
                                    generateKey("client-instance-" + orgId));
    }

    // Stores an enrollment together with its org's policy and device enrollment, as an enroll run does.
    std::shared_ptr<AuthenticatorEnrollment> enroll(const std::shared_ptr<VelkKeyValueStorageManager>& store,
                                                    const std::string& orgId, const std::string& userId,
                                                    const std::string& enrollmentId, double createdAt,
                                                    Methods methods = {}) {
        // The org's records go in before the enrollment. A second call for the same org generates
        // its client-instance key and stores both records anew, since they depend on the org id
        // and not on the user.
        store->storeDeviceEnrollment(makeDeviceEnrollment(orgId), orgId);
        store->storeAuthenticatorPolicy(makePolicy(orgId), orgId);
        auto enrollment = makeEnrollment(store, orgId, userId, enrollmentId, createdAt, methods);
        store->storeEnrollment(enrollment);
        return enrollment;
    }

    // The result of generate is discarded and the tag is returned either way, so the call can sit
    // inline where a record wants a tag. Use keyExists to find out whether a key is there.
    std::string generateKey(const std::string& tag) {
        (void)crypto->generate(platform::KeyType::ecSecPrimeRandom, tag, false, false, false, std::nullopt);
        return tag;
    }
    // Looks up the private half only.
    bool keyExists(const std::string& tag) { return crypto->get(CryptoKeyType::privateKey, tag, nullptr).has_value(); }

    // The one-time-password secret kept in the keychain under a key, or none.
    std::optional<Bytes> keychainSecret(const std::string& key) {
        // Queries the installed keychain directly, not through a storage, so it shows what was
        // really kept. The service name has to match the one the items are saved under, or nothing
        // is found.
        std::vector<platform::KeychainItem> items;
        platform::KeychainQuery query;
        query.itemClass = platform::KeychainItemClass::genericPassword;
        query.service = "VelkSecureStorage";
        query.account = key;
        query.returnData = true;
        // A failing keychain and an item without data also read as none here, so an empty answer
        // alone does not prove that the secret was deleted.
        if (keychain_->copyMatching(query, &items) != platform::errSecSuccess || items.empty() || !items[0].data) {
            return std::nullopt;
        }
        // The item holds JSON rather than the bare secret; the parsed secret is what a test can
        // compare with totpSecret(). Data that is not JSON throws.
        return velk::sdk::VelkFactorTOTP::TOTPPersistenSecret::fromJson(jsonOf(*items[0].data)).sharedSecret;
    }

private:
    // Members are initialised in the order of declaration, whatever the constructor lists. The
    // keychain and its installation must stay ahead of crypto, so that the manager is made with
    // the keychain in place and destroyed before it is taken out.
    std::shared_ptr<platform::Keychain> keychain_;
    platform::ScopedStandardKeychain installedKeychain_;

public:
    // Has to stay above crypto, whose initialiser already passes this logger on.
    std::shared_ptr<RecordingLogger> logger;
    std::shared_ptr<VelkCryptoManager> crypto;
    std::shared_ptr<ApplicationConfig> config;
};

}  // namespace velk::sdk::testing
