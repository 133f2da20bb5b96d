#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "IntegrationTests/Support/ManualClock.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkJWT/VelkJWTVerificationError.h"

namespace velk::sdk::testing {

using Json = nlohmann::json;

inline constexpr const char* kDeviceBind = "velk-devicebind+jwt";
inline constexpr const char* kPushBind = "velk-pushbind+jwt";
inline constexpr const char* kAccessGroup = "K4R8T2M6QZ.group.velk.quarnel.shared";
// Where the tests' clocks stand: 2026-03-01T00:00:00Z.
inline constexpr std::int64_t kNow = 1772323200;

// The claims of a challenge that every test starts from, in the order an org writes them.
inline Json challengeClaims(const std::string& issuer = "https://acme.example.com") {
    return Json{{"iss", issuer},
                {"aud", "https://acme.example.com/oauth2/v1/device"},
                {"iat", kNow - 10},
                {"exp", kNow + 290},
                {"nonce", "n-0ZsMsT"},
                {"orgId", "00o1acme"},
                {"transactionId", "ftx-42"},
                {"verificationUri", "https://acme.example.com/idp/authenticators/challenge"}};
}

inline std::shared_ptr<quarnel::testsupport::ManualClock> clockAtNow() {
    return std::make_shared<quarnel::testsupport::ManualClock>(platform::Date(static_cast<double>(kNow)));
}

// The message of the SecurityError the call throws; fails the test when it throws something else or nothing.
inline std::string jwtErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SecurityError& error) {
        EXPECT_EQ(error.kind(), SecurityError::Kind::jwtError) << error.debugDescription();
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return "<other error>";
    }
    ADD_FAILURE() << "nothing thrown";
    return "<nothing thrown>";
}

}  // namespace velk::sdk::testing
