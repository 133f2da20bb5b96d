/*
 * Supplies the fixture and the test doubles for running enrollments and factors without a server.
 * Key handling is real but works on an in-memory keychain, while storage and server transactions
 * are faked. An enrollment made by the fixture is handed the fake factory; the factory keeps each
 * transaction it makes, so a test can fetch it later and end it, which runs the held completion on
 * the test's own thread. The fake store and the fake transactions write to one event log, which
 * lets a test compare the order of their steps. Teardown resets the factory, so runs left open
 * release what they hold.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Json.h"
#include "Platform/Keychain.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/FactorMethodViews.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk::testing {

// Copies the characters without a terminator, so "abc" gives three bytes. A literal turns into a
// std::string first and therefore ends at its first NUL.
inline platform::Bytes bytes(const std::string& text) {
    return platform::Bytes(text.begin(), text.end());
}

// Throws instead of handing back an empty optional, so a mistyped address ends the test with the
// text in the message.
inline platform::Url url(const std::string& text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) throw std::runtime_error("bad test URL " + text);
    return *parsed;
}

// An org policy as the stores keep it, from authenticator metadata with the given id, key and (optional)
// OAuth client id.
inline std::shared_ptr<AuthenticatorPolicy> makePolicy(const std::string& id, const std::string& key,
                                                       const std::optional<std::string>& oauthClientId) {
    // The policy is decoded from JSON rather than set field by field, so these keys have to
    // satisfy AuthenticatorMetaDataModel::fromJson. The nesting of braces matters: inside array()
    // the outer pair is the element list, the next makes one object and the innermost ones are its
    // members, which gives [{"type":"push","status":"ACTIVE"}].
    nlohmann::json json = {
        {"id", id},
        {"key", key},
        {"type", "app"},
        {"status", "ACTIVE"},
        {"_links", nlohmann::json::object()},
        {"_embedded", {{"methods", nlohmann::json::array({{{"type", "push"}, {"status", "ACTIVE"}}})}}},
    };
    // Without a client id the "settings" key is absent altogether, not null. The double braces
    // make an object; a single pair would make a two-element array.
    if (oauthClientId) json["settings"] = {{"oauthClientId", *oauthClientId}};
    return std::make_shared<AuthenticatorPolicy>(AuthenticatorMetaDataModel::fromJson(json));
}

// A shared, ordered record of what happened, so tests can check the order of steps.
class EventLog {
public:
    // Calls nothing outside the log while it holds the mutex, so it can be called with another
    // lock held, as FakeStorage::storeEnrollment does.
    void add(std::string event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy, so the caller can walk through it while other threads go on adding.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

private:
    // Mutable so that the const reader can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The enrollments' store: policies by org, every stored enrollment's server error at the time it was
// stored, and failures on demand.
class FakeStorage : public PersistentStorageProtocol {
public:
    // Policies
    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override { return {}; }
    // A second policy for the same org replaces the first. The store shares the object with the
    // caller instead of copying it.
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                  const std::string& orgId) override {
        std::lock_guard<std::mutex> guard(mutex_);
        policies_[orgId] = policy;
    }
    // Tells two outcomes apart: an org without a policy gives nullptr, while failPolicyRead
    // throws, even if a policy for the org is stored.
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (failPolicyRead) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        const auto found = policies_.find(orgId);
        return found == policies_.end() ? nullptr : found->second;
    }
    void deleteAuthenticatorPolicyForOrgId(const std::string&) override {}

    // Device enrollments (not used by enrollments)
    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override { return {}; }
    void storeDeviceEnrollment(const VelkDeviceEnrollment&, const std::string&) override {}
    // Throws even after storeDeviceEnrollment, which keeps nothing. The return is by value, so
    // there is no null with which to report absence.
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string&) override {
        throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
    }
    void deleteDeviceEnrollmentForOrgId(const std::string&) override {}

    // Enrollments
    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override {
        // The cast gives null for any other implementation of the protocol. Such a store still
        // adds an entry below, an empty one, so the list keeps one entry for each store that
        // succeeded.
        auto* stored = dynamic_cast<AuthenticatorEnrollment*>(enrollment.get());
        std::lock_guard<std::mutex> guard(mutex_);
        // Noted before the failure check, so a store that throws still shows in the event log but
        // leaves no entry in storedServerErrors_.
        if (events) events->add("store");
        if (failStore) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        // The error is read now because the enrollment is shared and may change later.
        // serverError() runs with mutex_ held, so it must not lead back into this store: the mutex
        // is not recursive.
        storedServerErrors_.push_back(stored ? stored->serverError() : std::nullopt);
    }
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Throws before the count goes up, so deletions() counts only deletions that succeeded.
        // Unlike stores, deletions are not written to the event log.
        if (failDelete) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        ++deletions_;
    }
    // The queries answer as an empty store would, even after storeEnrollment. A test learns what
    // was written from storedServerErrors() instead.
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override { return {}; }
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string&) override { return nullptr; }
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string&) override {
        return {};
    }
    std::optional<std::int64_t> enrollmentsCount() override { return 0; }

    // The server error each store wrote, in order.
    std::vector<std::optional<ServerErrorCode>> storedServerErrors() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return storedServerErrors_;
    }
    int deletions() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return deletions_;
    }

    // The failure switches are plain fields that a test sets without the mutex, so set them before
    // another thread starts using the store.
    bool failPolicyRead = false;
    bool failStore = false;
    // When set, every store call is noted there too.
    std::shared_ptr<EventLog> events;
    bool failDelete = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<AuthenticatorPolicyProtocol>> policies_;
    std::vector<std::optional<ServerErrorCode>> storedServerErrors_;
    int deletions_ = 0;
};

// An enroll transaction that keeps its completion until the test finishes it.
class FakeEnrollTransaction : public EnrollTransactionProtocol {
public:
    using Outcome = platform::Result<std::shared_ptr<AuthenticatorEnrollmentProtocol>, DeviceAuthenticatorError>;

    // The log must not be null, because the methods below use it unchecked. FakeStorage differs
    // here: its log is optional.
    FakeEnrollTransaction(std::string kindValue, EnrollTransactionParameters parametersValue,
                          std::shared_ptr<EventLog> log)
        : kind(std::move(kindValue)), parameters(std::move(parametersValue)), log_(std::move(log)) {}

    // Starts nothing and answers nothing; the run stays open until the test calls finish, succeed
    // or fail. The metadata callback is not kept or called, only whether one was given is noted. A
    // second call would replace the completion of the first.
    void enroll(MetadataReceived onMetadataReceived, Completion onCompletion) override {
        metadataCallbackGiven = static_cast<bool>(onMetadataReceived);
        completion_ = std::move(onCompletion);
        log_->add(kind + ".enroll");
    }
    // Only leaves a trace under the transaction's kind, for example "pushTokenUpdate.rollback";
    // nothing is undone.
    void rollback() override { log_->add(kind + ".rollback"); }
    void cleanupOnSuccess() override { log_->add(kind + ".cleanupOnSuccess"); }

    // Ends the run as a real transaction would: the completion once, then let go of it and of the
    // enrollment it was given.
    void finish(Outcome outcome) {
        // The completion moves to a local, and the member and the enrollment reference are emptied
        // before the call, so code that comes back to this object from the completion finds the
        // run already closed. The explicit nullptr is needed because a moved-from callable need
        // not be empty. Call this only after enroll() and at most once for it: the completion is
        // called unchecked.
        auto completion = std::move(completion_);
        completion_ = nullptr;
        parameters.enrollmentToUpdate.reset();
        completion(std::move(outcome));
    }
    // Without an argument it reports success with a null enrollment.
    void succeed(std::shared_ptr<AuthenticatorEnrollmentProtocol> result = nullptr) {
        finish(Outcome::success(std::move(result)));
    }
    void fail(DeviceAuthenticatorError error) { finish(Outcome::failure(std::move(error))); }
    // For a run the test leaves unfinished: lets go of what a finished run would have let go of.
    void abandon() {
        // The completion is dropped without being called, so whoever started the operation gets no
        // answer. Dropping the enrollment as well matters for ownership: it was built with the
        // factory that holds this transaction, and such references can form a ring that would keep
        // all of them alive.
        completion_ = nullptr;
        parameters.enrollmentToUpdate.reset();
    }

    // Prefix of this transaction's events, and the way to tell an enroll run from a push token
    // update.
    const std::string kind;
    // Not const, because finish and abandon clear enrollmentToUpdate. A test that wants to look at
    // that enrollment has to do so before it ends the run.
    EnrollTransactionParameters parameters;
    bool metadataCallbackGiven = false;

private:
    std::shared_ptr<EventLog> log_;
    Completion completion_;
};

// Unlike the enroll fake, it answers at once, inside pullChallenge and on the caller's thread. The
// answer is a failure with the text "pulled", by which a test can recognise that the call came
// through here.
class FakePullChallengeTransaction : public PullChallengeTransactionProtocol {
public:
    explicit FakePullChallengeTransaction(PullChallengeTransactionParameters parametersValue)
        : parameters(std::move(parametersValue)) {}

    void pullChallenge(std::int64_t allowedClockSkewInSeconds,
                       AuthenticatorEnrollmentProtocol::PushChallengesCompletion completion) override {
        // Recorded before the completion runs, so the completion can already read it.
        skew = allowedClockSkewInSeconds;
        completion(
            platform::Result<std::vector<std::shared_ptr<PushChallengeProtocol>>, DeviceAuthenticatorError>::failure(
                DeviceAuthenticatorError::genericError("pulled")));
    }

    PullChallengeTransactionParameters parameters;
    // Empty until pullChallenge is called, which keeps "not called" apart from a skew of 0.
    std::optional<std::int64_t> skew;
};

// Makes fake transactions and remembers them.
class FakeTransactionFactory : public EnrollmentTransactionFactory {
public:
    // Both enroll-type makers return the same fake class and differ only in the kind they pass,
    // which then shows in the event log.
    std::shared_ptr<EnrollTransactionProtocol> makeEnrollTransaction(EnrollTransactionParameters parameters) override {
        return remember(std::make_shared<FakeEnrollTransaction>("enroll", std::move(parameters), log));
    }
    std::shared_ptr<EnrollTransactionProtocol> makePushTokenUpdateTransaction(
        EnrollTransactionParameters parameters) override {
        return remember(std::make_shared<FakeEnrollTransaction>("pushTokenUpdate", std::move(parameters), log));
    }
    std::shared_ptr<PullChallengeTransactionProtocol> makePullChallengeTransaction(
        PullChallengeTransactionParameters parameters) override {
        auto transaction = std::make_shared<FakePullChallengeTransaction>(std::move(parameters));
        // The transaction is built before the lock is taken, so the mutex covers only the list.
        std::lock_guard<std::mutex> guard(mutex_);
        pulls.push_back(transaction);
        return transaction;
    }

    // Gives the newest run of either kind, or null if none was made since the last reset.
    std::shared_ptr<FakeEnrollTransaction> last() {
        std::lock_guard<std::mutex> guard(mutex_);
        return made.empty() ? nullptr : made.back();
    }

    // Ends the test's unfinished runs and forgets every transaction.
    void reset() {
        // Runs are abandoned before the list is cleared, so a transaction that someone else still
        // holds lets go of its completion and enrollment too. This happens with mutex_ held, so
        // nothing destroyed here may call back into the factory. The event log keeps its entries.
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& transaction : made) transaction->abandon();
        made.clear();
        pulls.clear();
    }

    // Passed to each enroll-type transaction as it is made, so putting another log here affects
    // only later ones.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    // In order of creation across both kinds, so made[i] is the i-th run started. Code that
    // indexes it directly bypasses mutex_ and must do so only while no thread adds or resets.
    std::vector<std::shared_ptr<FakeEnrollTransaction>> made;
    std::vector<std::shared_ptr<FakePullChallengeTransaction>> pulls;

private:
    // Keeps a second reference to the transaction, so the test can end the run even after the code
    // under test has dropped its own.
    std::shared_ptr<FakeEnrollTransaction> remember(std::shared_ptr<FakeEnrollTransaction> transaction) {
        std::lock_guard<std::mutex> guard(mutex_);
        made.push_back(transaction);
        return transaction;
    }
    std::mutex mutex_;
};

// Collects the single call of an operation's completion.
struct CompletionProbe {
    // Counts instead of setting a flag, so that a completion called twice is noticed.
    int calls = 0;
    // Empty together with calls == 1 means success. A later success does not clear an earlier
    // error, so use a fresh probe for each operation.
    std::optional<DeviceAuthenticatorError> error;

    AuthenticatorEnrollmentProtocol::Completion completion() {
        // Captures the probe by address, so the probe must stay in place and outlive the run.
        return [this](platform::Result<void, DeviceAuthenticatorError> result) {
            ++calls;
            if (const auto* failure = result.ifError()) error = *failure;
        };
    }
};

// An in-memory keychain as the process's keychain, private user-defaults folders, a real key manager, a
// recording logger, a fake store and fake transactions, for the length of a test.
class EnrollmentTest : public ::testing::Test {
protected:
    // Shared by storePolicy and makeEnrollment, so a stored policy is found under the org of the
    // enrollments made here.
    static constexpr const char* kOrgId = "00o1orgid";
    static constexpr const char* kEnrollmentId = "aen1enrollment";

    EnrollmentTest()
        : keychain_(std::make_shared<platform::Keychain>(
              platform::makeInMemoryKeychainStore(), std::vector<std::string>{"K4R8T2M6QZ.group.velk.quarnel.shared"})),
          scopedKeychain_(keychain_),
          logger_(std::make_shared<velk::logger::testing::RecordingLogger>()),
          crypto_(std::make_shared<VelkCryptoManager>("", std::make_shared<SecKeyHelper>(), logger_)),
          storage_(std::make_shared<FakeStorage>()),
          factory_(std::make_shared<FakeTransactionFactory>()),
          config_(std::make_shared<ApplicationConfig>("Quarnel", "1.0", "K4R8T2M6QZ.group.velk.quarnel.shared")) {
        // create_directories does nothing for a folder that already exists, so this holds whether
        // or not home_ has made them.
        std::filesystem::create_directories(home_.configHome());
        std::filesystem::create_directories(home_.dataHome());
        // One log for the store and the transactions, so "store" and "enroll.cleanupOnSuccess"
        // come out in their true order.
        storage_->events = factory_->log;
    }
    // The body runs before any member is destroyed, so the callbacks and enrollments released here
    // still find the store, the key manager and the keychain in place.
    ~EnrollmentTest() override { factory_->reset(); }

    // The factor builders below do not call this, so a test that needs real keys behind its tags
    // has to generate them first.
    void generateKey(const std::string& tag) {
        crypto_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, false, false, false, std::nullopt);
    }
    // Looks the private key up through the same key manager that the factors are given.
    bool keyExists(const std::string& tag) { return crypto_->get(CryptoKeyType::privateKey, tag, nullptr).has_value(); }

    // The tags are only names written into the record, and no key needs to exist for them. Leaving
    // out uvTag gives a method without user verification.
    std::shared_ptr<VelkFactorPush> pushFactor(const std::string& id, const std::string& popTag,
                                               std::optional<std::string> uvTag = std::nullopt,
                                               std::optional<TransactionType> types = TransactionType::LOGIN) {
        auto record = std::make_shared<VelkFactorMetadataPush>(id, popTag, std::move(uvTag), std::nullopt, types);
        return std::make_shared<VelkFactorPush>(record, crypto_, nullptr, logger_);
    }
    std::shared_ptr<VelkFactorSignedNonce> signedNonceFactor(const std::string& id, const std::string& popTag,
                                                             std::optional<std::string> uvTag = std::nullopt) {
        auto record = std::make_shared<VelkFactorMetadataSignedNonce>(id, popTag, std::move(uvTag));
        return std::make_shared<VelkFactorSignedNonce>(record, crypto_, nullptr, logger_);
    }
    // The result is null when VelkFactorTOTP::make refuses the record, so check it before use. The
    // default secret is the 20-byte SHA-1 seed of RFC 6238, and the id is part of the last tag, so
    // methods with different ids do not share it.
    std::shared_ptr<VelkFactorTOTP> totpFactor(const std::string& id, std::uint64_t digits = 6,
                                               std::uint64_t period = 30,
                                               std::optional<platform::Bytes> secret = bytes("12345678901234567890")) {
        auto record = std::make_shared<VelkFactorMetadataTOTP>(id, digits, period, VelkTOTPAlgorithmType::hmacSha1,
                                                               std::move(secret), "totp-key-" + id);
        return VelkFactorTOTP::make(record, crypto_, nullptr, logger_, false);
    }

    std::shared_ptr<AuthenticatorEnrollment> makeEnrollment(AuthenticatorEnrollment::Factors factors = {},
                                                            std::optional<ServerErrorCode> serverError = std::nullopt,
                                                            std::string enrollmentId = kEnrollmentId) {
        // Each call gives a separate enrollment, but all share the key manager, store and factory,
        // so their transactions land in one list. The quarter second in the date is exact in
        // binary, so it can be compared without rounding.
        return std::make_shared<AuthenticatorEnrollment>(
            Organization{kOrgId, url("https://acme.example.com")}, User{"00u1user", "ada@example.com"},
            std::move(enrollmentId), "guo1device", std::move(serverError), platform::Date(1700000000.25),
            std::move(factors), crypto_, nullptr, storage_, config_, logger_, factory_,
            std::make_shared<FactorMethodViews>());
    }

    // The constructor does not call this, so without it the store has no policy for kOrgId. Pass
    // std::nullopt for a policy without an OAuth client id.
    void storePolicy(const std::optional<std::string>& oauthClientId = "0oaclient") {
        storage_->storeAuthenticatorPolicy(makePolicy("aut1policy", "velk_verify", oauthClientId), kOrgId);
    }

    // Members are built in this order and destroyed in reverse, and the constructor relies on it:
    // scopedKeychain_ takes keychain_, and crypto_ takes logger_. Keep that order when adding
    // members.
    quarnel::testsupport::PrivateXdgHome home_;
    std::shared_ptr<platform::Keychain> keychain_;
    platform::ScopedStandardKeychain scopedKeychain_;
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_;
    std::shared_ptr<VelkCryptoManager> crypto_;
    std::shared_ptr<FakeStorage> storage_;
    std::shared_ptr<FakeTransactionFactory> factory_;
    std::shared_ptr<ApplicationConfig> config_;
};

}  // namespace velk::sdk::testing
