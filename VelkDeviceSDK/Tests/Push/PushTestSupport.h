#pragma once

// Shared by the push suites: push tokens and payloads, and a store that finds enrollments by id.

#include <memory>
#include <string>

#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/PushChallenge.h"
#include "VelkDeviceSDK/Tests/Transactions/ChallengeTestSupport.h"

namespace velk::sdk::testing {

inline constexpr const char* kPushEnrollmentId = "aen-1";

// The claims of a push challenge for kPushEnrollmentId; valid for five minutes from now.
inline Json pushChallengeClaims() {
    Json claims = deviceChallengeClaims();
    claims["method"] = "push";
    claims["authenticatorEnrollmentId"] = kPushEnrollmentId;
    claims["challengeContext"] = Json{{"transactionType", "LOGIN"}};
    return claims;
}

// A compact push token of the claims, with the given header type; the signature is not checked before validation.
inline std::string unsignedPushChallenge(const Json& claims,
                                         const std::string& type = PushChallenge::kPushBindJWTType) {
    const Json header{{"alg", "RS256"}, {"typ", type}};
    return platform::encoding::base64UrlEncode(platform::bytesFromString(header.dump())) + "." +
           platform::encoding::base64UrlEncode(platform::bytesFromString(claims.dump())) + ".c2ln";
}

// A push payload as a notification carries it.
inline platform::ValueDictionary pushPayload(const std::string& token) {
    return {{"payloadVersion", PushChallenge::kPayloadVersion}, {"challenge", token}};
}

// The challenge store, which also finds its enrollments by id.
class PushStorage : public ChallengeStorage {
public:
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) override {
        for (const auto& enrollment : allEnrollments()) {
            if (enrollment->enrollmentId() == enrollmentId) return enrollment;
        }
        return nullptr;
    }
};

}  // namespace velk::sdk::testing
