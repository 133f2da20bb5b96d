#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MethodResponseModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/TransactionType.h"

namespace velk::sdk {

// The push service environment a push token belongs to.
enum class APSEnvironment { development, production };

const char* toString(APSEnvironment environment);
// Exactly "development" or "production"; none for any other text.
std::optional<APSEnvironment> apsEnvironmentFromString(std::string_view text);

// The public keys of one method, as JSON Web Key objects. Private keys and their keychain tags never
// travel.
struct SigningKeysModel {
    using JWK = _VelkCodableArbitaryType::Dictionary;

    // The user-verification key: a key, or an explicit null that tells the org the method has none.
    class UserVerificationKey {
    public:
        enum class Kind { keyValue, null };

        static UserVerificationKey keyValue(JWK key) { return UserVerificationKey(std::move(key)); }
        static UserVerificationKey null() { return UserVerificationKey(std::nullopt); }

        Kind kind() const { return key_ ? Kind::keyValue : Kind::null; }
        // The key of the keyValue case; null for the null case.
        const JWK* key() const { return key_ ? &*key_ : nullptr; }

        // The key's object, or JSON null.
        nlohmann::ordered_json toJson() const;

    private:
        explicit UserVerificationKey(std::optional<JWK> key) : key_(std::move(key)) {}

        std::optional<JWK> key_;
    };

    std::optional<JWK> proofOfPossession;
    // Three forms on the wire: a key object, an explicit null, or no member at all (absent).
    std::optional<UserVerificationKey> userVerification;

    nlohmann::ordered_json toJson() const;
};

// What a push method can do.
struct Capabilities {
    std::vector<MethodSettingsModel::TransactionType> transactionTypes;

    nlohmann::ordered_json toJson() const;
};

// The body that enrolls an authenticator, and that updates an enrollment. Only ever written.
struct EnrollAuthenticatorRequestModel {
    // One method to enroll.
    struct AuthenticatorMethods {
        AuthenticatorMethod type;
        std::optional<std::string> pushToken;
        std::optional<APSEnvironment> apsEnvironment;
        std::optional<bool> supportUserVerification;
        std::optional<bool> isFipsCompliant;
        std::optional<SigningKeysModel> keys;
        std::optional<Capabilities> capabilities;

        // The entry for one method the device asks to enroll. The type, user-verification support, FIPS
        // flag and keys go in unchanged whatever the method. Only a push method carries the push token,
        // its environment and capabilities: "LOGIN" always and first, then "CIBA" when the transaction
        // types hold it. Every other method leaves those three out, whatever it was given.
        static AuthenticatorMethods forEnrollingMethod(AuthenticatorMethod methodType,
                                                       std::optional<std::string> pushToken,
                                                       std::optional<APSEnvironment> apsEnvironment,
                                                       std::optional<bool> supportUserVerification,
                                                       std::optional<bool> isFipsCompliant,
                                                       std::optional<SigningKeysModel> keys,
                                                       TransactionType transactionTypes);

        // Absent members are left out.
        nlohmann::ordered_json toJson() const;
    };

    std::string authenticatorId;
    std::string key;
    std::optional<DeviceSignalsModel> device;
    std::optional<_VelkCodableArbitaryType::Dictionary> appSignals;
    std::vector<AuthenticatorMethods> methods;

    // Members in order; "device" and "appSignals" only when present, "methods" always (an empty list as
    // an empty array).
    nlohmann::ordered_json toJson() const;
};

}  // namespace velk::sdk
