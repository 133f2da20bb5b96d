// The methods of an enroll or update attempt: which of the org's methods are enrolled, their keys and the
// request fields of each.

#include <exception>

#include "Platform/Encoding.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"

namespace velk::sdk {

namespace {

std::string methodRendering(const MethodResponseModel& method) {
    return "MethodResponseModel(type: " + rendering::quoted(method.type.rawValue()) +
           ", status: " + rendering::quoted(method.status) + ")";
}

std::string optionalRendering(const std::optional<std::string>& text) {
    return text ? rendering::quoted(*text) : "nil";
}

// Names the methods and their key tags; no key material and no push token.
std::string factorsRendering(const std::vector<EnrollingFactor>& factors) {
    // A length above 1 means that something already follows the bracket, so the separator goes in
    // front of each factor but the first. No factors give "[]", and two give
    // "[EnrollingFactor(...), EnrollingFactor(...)]".
    std::string text = "[";
    for (const auto& factor : factors) {
        if (text.size() > 1) text += ", ";
        text += "EnrollingFactor(methodType: " + rendering::quoted(factor.methodType.rawValue()) +
                ", proofOfPossessionKeyTag: " + optionalRendering(factor.proofOfPossessionKeyTag) +
                ", userVerificationKeyTag: " + optionalRendering(factor.userVerificationKeyTag) +
                ", transactionTypes: " + std::to_string(factor.transactionTypes.rawValue()) + ")";
    }
    return text + "]";
}

// Without a config the default push settings are used. Anything other than development maps to
// production.
APSEnvironment apsEnvironment(const std::shared_ptr<ApplicationConfig>& config) {
    const auto settings = config ? config->pushSettings() : ApplicationConfig::PushSettings{};
    return settings.apsEnvironment == ApplicationConfig::PushSettings::APSEnvironment::development
               ? APSEnvironment::development
               : APSEnvironment::production;
}

// Returns the first push factor in the enrollment's own order and ignores later ones. Null means
// no enrollment or no push factor, and enrollPushFactor then asks for fresh keys.
std::shared_ptr<VelkFactorPush> firstPushFactor(const std::shared_ptr<AuthenticatorEnrollment>& enrollment) {
    if (!enrollment) return nullptr;
    for (const auto& factor : enrollment->enrolledFactors()) {
        if (auto push = std::dynamic_pointer_cast<VelkFactorPush>(factor)) return push;
    }
    return nullptr;
}

}  // namespace

// Only push yields a factor. The other known kinds are skipped and an unknown kind is logged as an
// error, but neither stops the loop over the methods. An org that offers only totp therefore ends
// in noVerificationMethodsToEnroll, thrown by enrollMethods.
std::vector<EnrollingFactor> VelkTransactionEnroll::enrollFactors() {
    return enrollMethods([this](const MethodResponseModel& method) -> std::optional<EnrollingFactor> {
        switch (method.type.kind()) {
            case AuthenticatorMethod::Kind::push:
                return enrollPushFactor(method);
            case AuthenticatorMethod::Kind::totp:
            case AuthenticatorMethod::Kind::signedNonce:
                VELK_LOG_INFO(logger(), logEventName(),
                              "Skipping enrollment of factor type: " + methodRendering(method));
                return std::nullopt;
            case AuthenticatorMethod::Kind::unknown:
                break;
        }
        VELK_LOG_ERROR(logger(), logEventName(), "Unknown authenticatorType");
        return std::nullopt;
    });
}

// Calls enrolMethod for each method in the metadata's order and keeps the factors it returns.
// Missing metadata is treated like an empty list, so continueEnrollment has to set it before this
// runs.
std::vector<EnrollingFactor> VelkTransactionEnroll::enrollMethods(const MethodEnrolment& enrolMethod) {
    VELK_LOG_INFO(logger(), logEventName(), "Enroll factors called");
    try {
        std::vector<EnrollingFactor> factors;
        if (metaData()) {
            for (const auto& method : metaData()->_embedded.methods) {
                if (auto factor = enrolMethod(method)) factors.push_back(std::move(*factor));
            }
        }
        if (factors.empty()) throw DeviceAuthenticatorError::noVerificationMethodsToEnroll();
        VELK_LOG_INFO(logger(), logEventName(), factorsRendering(factors));
        return factors;
    } catch (const std::exception& failure) {
        // The empty-list error thrown above also lands here, so every std::exception leaves as a
        // logged DeviceAuthenticatorError. Keys made for earlier methods are not deleted here;
        // their tags stay in factorsKeyTags_ for rollback().
        const auto error = DeviceAuthenticatorError::fromError(failure);
        VELK_LOG_ERROR(logger(), logEventName(), "Error: " + error.debugDescription());
        throw error;
    }
}

EnrollingFactor VelkTransactionEnroll::enrollPushFactor(const MethodResponseModel& serverMethod) {
    VELK_LOG_INFO(logger(), logEventName(), "Enrolling PUSH factor");
    std::optional<std::string> proofOfPossessionTag;
    std::optional<std::string> userVerificationTag;
    // An update passes on the tags of the existing push factor so that its keys are reused. A new
    // enrollment has no such factor, both tags stay empty, and makeEnrollingFactor chooses new
    // ones.
    if (const auto existing = firstPushFactor(enrollmentToUpdate())) {
        proofOfPossessionTag = existing->factorData()->proofOfPossessionKeyTag();
        userVerificationTag = existing->factorData()->userVerificationKeyTag();
    }
    return makeEnrollingFactor(serverMethod.type, proofOfPossessionTag, userVerificationTag,
                               enrollmentContext().pushToken.pushTokenText());
}

// Collects the keys and request fields of one method. A given tag means "reuse this key", an empty
// one "make a key". The user-verification key also depends on enrollBiometricKey: false drops it,
// true makes one if no usable key exists, and unset keeps a usable one without making another.
EnrollingFactor VelkTransactionEnroll::makeEnrollingFactor(const AuthenticatorMethod& methodType,
                                                           const std::optional<std::string>& proofOfPossessionKeyTag,
                                                           const std::optional<std::string>& userVerificationKeyTag,
                                                           const std::optional<std::string>& pushToken) {
    EnrollingFactor factor;
    factor.methodType = methodType;
    factor.proofOfPossessionKeyTag = proofOfPossessionKeyTag.value_or(platform::Uuid().uuidString());
    SigningKeysModel keys;
    keys.proofOfPossession =
        registerKey(*factor.proofOfPossessionKeyTag, proofOfPossessionKeyTag.has_value(), false, std::nullopt);

    const auto& biometricSettings = enrollmentContext().biometricSettings;
    // An existing user-verification key goes along only while it can still sign; a locked-out or lost one is
    // left behind.
    if (userVerificationKeyTag &&
        cryptoManager()->checkPrivateKeyAvailability(*userVerificationKeyTag).first == CryptoKeyState::available) {
        keys.userVerification = SigningKeysModel::UserVerificationKey::keyValue(
            registerKey(*userVerificationKeyTag, true, true, biometricSettings));
        // Set only for a key that can still sign. If the old key is unavailable the tag stays
        // empty, and with enrollBiometricKey true the branch below makes a replacement under a new
        // tag.
        factor.userVerificationKeyTag = userVerificationKeyTag;
    }
    const auto enrollBiometricKey = enrollmentContext().enrollBiometricKey;
    if (enrollBiometricKey == false) {
        // An explicit null: the org drops the method's user-verification key.
        keys.userVerification = SigningKeysModel::UserVerificationKey::null();
        // This clears only the request's tag. The key on the device stays until cleanupOnSuccess()
        // removes it, so a failed update does not lose it.
        factor.userVerificationKeyTag.reset();
    } else if (enrollBiometricKey == true && !factor.userVerificationKeyTag) {
        const std::string tag = platform::Uuid().uuidString();
        keys.userVerification =
            SigningKeysModel::UserVerificationKey::keyValue(registerKey(tag, false, true, biometricSettings));
        factor.userVerificationKeyTag = tag;
    }

    if (methodType.kind() == AuthenticatorMethod::Kind::push)
        factor.apsEnvironment = apsEnvironment(applicationConfig());
    factor.pushToken = pushToken;
    factor.keys = std::move(keys);
    const auto& types = enrollmentContext().transactionTypes;
    // LOGIN is in the result either way, and CIBA is added only when the context asks for it.
    // Unset types give LOGIN; types containing CIBA give LOGIN and CIBA, even if LOGIN was not
    // named.
    factor.transactionTypes = types && types->contains(TransactionType::CIBA)
                                  ? TransactionType{TransactionType::LOGIN, TransactionType::CIBA}
                                  : TransactionType::LOGIN;
    return factor;
}

// Returns the public key under keyTag as a JWK, looking for an existing key first when reuseKey is
// set. Only tags of keys generated here go into factorsKeyTags_, so rollback() leaves reused keys
// alone.
VelkJWK VelkTransactionEnroll::registerKey(const std::string& keyTag, bool reuseKey, bool useBiometrics,
                                           const std::optional<BiometricEnrollmentSettings>& biometricSettings) {
    // One check decides both the protection label in the JWK and the flag passed to generate, so
    // for a new key the two come from the same answer.
    const bool secureHardware = VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>());
    const std::string keyProtection = secureHardware ? "HARDWARE" : "SOFTWARE";

    std::optional<platform::KeyRef> publicKey;
    if (reuseKey) {
        publicKey = cryptoManager()->get(CryptoKeyType::publicKey, keyTag, std::make_shared<platform::LAContext>());
    }
    if (!publicKey) {
        // A key to reuse that has gone is made again under its tag, and then belongs to this attempt.
        VELK_LOG_INFO(logger(), logEventName(), "Key protection value for the factor: " + keyProtection);
        publicKey = cryptoManager()->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, keyTag, secureHardware,
                                              useBiometrics, /*isAccessibleOnOtherDevice=*/false, biometricSettings);
        // Recorded before the JWK is built: if that step throws, rollback() can still find and
        // delete the new key.
        factorsKeyTags_.push_back(keyTag);
    }

    auto jwk = jwkGenerator()->generate(*publicKey, keyTag, {{"velk:kpr", keyProtection}});
    // An empty JWK is the generator's sign of failure. The exception ends the whole attempt
    // through enrollMethods rather than dropping just this method.
    if (jwk.empty()) {
        const auto error = SecurityError::jwkError("Failed to generate JWK with ES256 algorithm");
        VELK_LOG_ERROR(logger(), logEventName(), "Key generation error: " + error.debugDescription());
        throw error;
    }
    return jwk;
}

}  // namespace velk::sdk
