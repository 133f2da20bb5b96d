// What the application fills in to enroll, and the product's views of the stored enrollments and policies.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Sources/QuarnelEnrollmentParameters.h"
#include "VelkDeviceSDK/Sources/QuarnelStorageLookups.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"

namespace velk::sdk {
namespace {

// Checks the inputs of an enrollment and the lookups over a storage, with no network or keychain
// involved. The parameter tests build an object and read its fields back, where an empty optional
// means "not decided" and differs from false. The lookup tests fill ListedStorage by hand and pass
// it to the two quarnelStored functions, which narrow general protocol objects to the product's
// own types. The two treat a foreign object differently: a foreign enrollment is skipped, a
// foreign policy is an error.
const platform::Url kOrg = *platform::Url::parse("https://acme.example.com");

// Each initialiser fills one of the two tokens and leaves the other empty, so a caller can tell
// from the fields which credential was given.
TEST(QuarnelEnrollmentParametersTest, ConvenienceInitialisersFillTheirFieldsAndLeaveTheChoicesOpen) {
    const auto signals = DeviceSignals("My laptop");
    const auto withAccess = QuarnelEnrollmentParameters::withAccessToken(kOrg, "access", signals, std::nullopt);
    EXPECT_EQ(withAccess->authenticatorKey(), "quarnel");
    EXPECT_EQ(withAccess->accessToken(), "access");
    EXPECT_EQ(withAccess->activationToken(), std::nullopt);
    EXPECT_EQ(withAccess->deviceSignals(), signals);
    // None, not false: the enroll transaction decides.
    EXPECT_EQ(withAccess->enrollBiometricKey(), std::nullopt);
    EXPECT_EQ(withAccess->biometricSettings(), std::nullopt);
    EXPECT_EQ(withAccess->pushToken(), std::nullopt);

    const auto withActivation =
        QuarnelEnrollmentParameters::withActivationToken(kOrg, "activation", std::nullopt, std::nullopt);
    EXPECT_EQ(withActivation->authenticatorKey(), "quarnel");
    EXPECT_EQ(withActivation->accessToken(), std::nullopt);
    EXPECT_EQ(withActivation->activationToken(), "activation");
}

// Each byte gives two digits with the leading zero kept: 0x0A becomes "0a" and 0xFF becomes "ff",
// joined to "0aff". Without the padding the text could not be split back into bytes.
TEST(QuarnelEnrollmentParametersTest, PushTokenBytesBecomeLowerCaseHexadecimal) {
    const auto parameters = QuarnelEnrollmentParameters::withPushToken(kOrg, "access", platform::Bytes{0x0A, 0xFF});
    EXPECT_EQ(parameters->pushToken(), "0aff");
    EXPECT_EQ(parameters->deviceSignals(), std::nullopt);
    EXPECT_EQ(parameters->applicationSignals(), std::nullopt);
    EXPECT_EQ(parameters->activationToken(), std::nullopt);
}

// Disabling changes the choice alone. The settings given when enabling remain readable afterwards.
TEST(QuarnelEnrollmentParametersTest, DisablingAfterEnablingKeepsTheSettings) {
    QuarnelEnrollmentParameters parameters(kOrg, "key", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const BiometricEnrollmentSettings settings{0x40000000 | 2};
    // The setters return the object itself, which allows the chain; the address comparison below
    // shows that no copy is made along the way.
    auto& chained = parameters.enableBiometricKey(settings).setPushToken("abc").disableBiometricKey();
    EXPECT_EQ(&chained, &parameters);
    // An explicit false, unlike the empty value of parameters on which nobody has chosen.
    EXPECT_EQ(parameters.enrollBiometricKey(), false);
    EXPECT_EQ(parameters.biometricSettings(), settings);
    EXPECT_EQ(parameters.pushToken(), "abc");
}

// Implements the policy protocol without being an AuthenticatorPolicy, so narrowing it to the
// product's type has to fail.
class OtherProductPolicy : public AuthenticatorPolicyProtocol {
public:
    UserVerificationPolicySetting userVerification() const override {
        return UserVerificationPolicySetting::Kind::required;
    }
};

// A storage that answers fixed lists; the lookups read nothing else.
class ListedStorage : public PersistentStorageProtocol {
public:
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollments;
    // Null by default, which stands for a storage that answers without a policy.
    std::shared_ptr<AuthenticatorPolicyProtocol> policy;
    // When set, it takes precedence over the policy and is thrown by the lookup.
    std::optional<DeviceAuthenticatorError> policyFailure;

    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override { return {}; }
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>&, const std::string&) override {}
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string&) override {
        if (policyFailure) throw *policyFailure;
        return policy;
    }
    void deleteAuthenticatorPolicyForOrgId(const std::string&) override {}
    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override { return {}; }
    void storeDeviceEnrollment(const VelkDeviceEnrollment&, const std::string&) override {}
    // Returns by value and so cannot answer with null; the absence is reported by throwing.
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string&) override {
        throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
    }
    void deleteDeviceEnrollmentForOrgId(const std::string&) override {}
    // Storing and deleting have no effect, so the lists change only when a test assigns them.
    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override {}
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override {}
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override { return enrollments; }
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string&) override { return nullptr; }
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string&) override {
        return {};
    }
    std::optional<std::int64_t> enrollmentsCount() override { return std::nullopt; }
};

// The foreign enrollment sits between the two others, so the result shows both that it is dropped
// and that its neighbours keep their order.
TEST(QuarnelStorageLookupsTest, StoredEnrollmentsKeepTheProductsInOrder) {
    ListedStorage storage;
    storage.enrollments = {testing::makeEnrollment(nullptr, {}, "aen-1"),
                           std::make_shared<testing::ForeignEnrollment>(),
                           testing::makeEnrollment(nullptr, {}, "aen-2")};
    std::vector<std::string> ids;
    for (const auto& enrollment : quarnelStoredEnrollments(storage)) ids.push_back(enrollment->enrollmentId());
    EXPECT_EQ(ids, (std::vector<std::string>{"aen-1", "aen-2"}));
}

// Three outcomes in turn: the product's policy is handed out, an unsuitable answer becomes an
// internal error, and an error of the storage passes through.
TEST(QuarnelStorageLookupsTest, StoredPolicyMustBeTheProductsAndPassesStorageErrorsOn) {
    ListedStorage storage;
    const auto product = std::make_shared<AuthenticatorPolicy>(AuthenticatorMetaDataModel{});
    storage.policy = product;
    // Compares pointers: the lookup must hand out the stored object itself, not a copy.
    EXPECT_EQ(quarnelStoredPolicy(storage, "00o-org"), product);

    // A policy of another type and no policy at all end in the same error, because the cast gives
    // null in both cases.
    for (const auto& notProducts :
         std::vector<std::shared_ptr<AuthenticatorPolicyProtocol>>{std::make_shared<OtherProductPolicy>(), nullptr}) {
        storage.policy = notProducts;
        try {
            quarnelStoredPolicy(storage, "00o-org");
            ADD_FAILURE() << "no error";
        } catch (const DeviceAuthenticatorError& error) {
            EXPECT_EQ(error.kind(), DeviceAuthenticatorError::Kind::internalError);
            EXPECT_EQ(error.message(), "Failed to downcast policy to QuarnelAuthenticatorPolicyProtocol");
        }
    }

    // Set last, since from here on the storage throws whatever the policy field holds.
    storage.policyFailure = DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
    try {
        quarnelStoredPolicy(storage, "00o-org");
        ADD_FAILURE() << "no error";
    } catch (const DeviceAuthenticatorError& error) {
        // The storage's own kind and reason survive, so a caller can tell a missing item from a
        // policy of the wrong type.
        EXPECT_EQ(error.debugDescription(), "storageError(itemNotFound)");
    }
}

}  // namespace
}  // namespace velk::sdk
