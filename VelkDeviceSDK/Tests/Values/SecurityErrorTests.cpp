/*
 * Checks how platform failures become SecurityError values, and how those in turn become
 * DeviceAuthenticatorError values. errorOf builds platform errors, which the tests hand to
 * SecurityError::fromSigningError or to the named factories before reading back kind, status,
 * message, underlying error and debug text. The larger tests loop over tables and use SCOPED_TRACE
 * to show which row failed. No state is shared between the tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "Platform/KeyRef.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace velk::sdk {
namespace {

using SecurityErrorKind = SecurityError::Kind;

// The text is fixed to "failure", which the rendering test at the end expects in its debug string.
// Each call makes a new object, so two errors with the same domain and code still have different
// addresses.
std::shared_ptr<const platform::Error> errorOf(const char* domain, std::int64_t code) {
    return std::make_shared<const platform::Error>(domain, code, "failure");
}

TEST(SecurityErrorTest, MapsSigningFailures) {
    struct Row {
        const char* name;
        std::shared_ptr<const platform::Error> error;
        SecurityErrorKind kind;
    };
    // Domain and code are matched as a pair. Only the user-cancel and corrupted-data pairs get a
    // kind of their own, and the other rows fall through to generalEncryptionError, even when they
    // borrow a code that means something in the other domain.
    const Row rows[] = {
        {"user cancelled", errorOf(platform::kLAErrorDomain, platform::LAErrorUserCancel),
         SecurityErrorKind::localAuthenticationCancelled},
        {"corrupted key", errorOf(platform::kTKErrorDomain, platform::TKErrorCodeCorruptedData),
         SecurityErrorKind::keyCorrupted},
        // Authentication failed is not a cancellation.
        {"authentication failed", errorOf(platform::kLAErrorDomain, platform::LAErrorAuthenticationFailed),
         SecurityErrorKind::generalEncryptionError},
        {"system cancel", errorOf(platform::kLAErrorDomain, platform::LAErrorSystemCancel),
         SecurityErrorKind::generalEncryptionError},
        // The codes only count in their own domains.
        {"-3 elsewhere", errorOf("NSOSStatusErrorDomain", -3), SecurityErrorKind::generalEncryptionError},
        {"-2 as a key-token code", errorOf(platform::kTKErrorDomain, -2), SecurityErrorKind::generalEncryptionError},
        {"-3 as an authentication code", errorOf(platform::kLAErrorDomain, -3),
         SecurityErrorKind::generalEncryptionError},
        {"key-store status", errorOf("NSOSStatusErrorDomain", -25293), SecurityErrorKind::generalEncryptionError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto mapped = SecurityError::fromSigningError(row.error);
        EXPECT_EQ(mapped.kind(), row.kind);
        // Equality of shared pointers compares addresses, so the mapping has to pass on the very
        // same error object, in the fallback case too. An equal copy would fail here.
        EXPECT_EQ(mapped.error(), row.error);
        // Status and message are checked for the fallback kind only, because the factories of the
        // other two kinds take nothing but the error.
        if (row.kind == SecurityErrorKind::generalEncryptionError) {
            EXPECT_EQ(mapped.status(), -1);
            EXPECT_EQ(mapped.message(), "Error signing JWT with key");
        }
    }

    // A null error is accepted input. It takes the same fallback, with status -1 and the same
    // message, and the debug text prints the missing error as nil.
    const auto noError = SecurityError::fromSigningError(nullptr);
    EXPECT_EQ(noError.kind(), SecurityErrorKind::generalEncryptionError);
    EXPECT_EQ(noError.status(), -1);
    EXPECT_EQ(noError.error(), nullptr);
    EXPECT_EQ(noError.message(), "Error signing JWT with key");
    EXPECT_EQ(noError.debugDescription(), R"(generalEncryptionError(-1, nil, "Error signing JWT with key"))");
}

TEST(SecurityErrorTest, OnlyTheErrorItselfIsInspected) {
    // A cancellation wrapped inside another error is not a cancellation.
    const auto wrapper = std::make_shared<const platform::Error>(
        "NSOSStatusErrorDomain", -25293, "auth failed", platform::ValueDictionary{},
        errorOf(platform::kLAErrorDomain, platform::LAErrorUserCancel));
    // The outer pair, NSOSStatusErrorDomain with -25293, decides the result. A mapping that
    // searched the chain of underlying errors would find the user cancel and report
    // localAuthenticationCancelled instead.
    EXPECT_EQ(SecurityError::fromSigningError(wrapper).kind(), SecurityErrorKind::generalEncryptionError);
}

// isEqual is not reflexive: a keyCorrupted or localAuthenticationCancelled value does not even
// equal itself. Code that needs to recognise these two cases has to compare kind().
TEST(SecurityErrorTest, EqualityPredicateKeepsItsIrregularRules) {
    const auto cancelled = SecurityError::localAuthenticationCancelled(errorOf(platform::kLAErrorDomain, -2));
    const auto corrupted = SecurityError::keyCorrupted(errorOf(platform::kTKErrorDomain, -3));
    struct Row {
        const char* name;
        SecurityError left;
        SecurityError right;
        bool equal;
    };
    // The rule depends on the case. failedToSignPayload, invalidSecKey and
    // secKeyTypeAndAlgorithmMismatch match on the case alone, keyGenFailed needs equal status and
    // message, and generalEncryptionError looks at the status but not at the underlying error.
    const Row rows[] = {
        {"keyCorrupted with itself", corrupted, corrupted, false},
        {"localAuthenticationCancelled with itself", cancelled, cancelled, false},
        {"reserved cases ignore messages", SecurityError::failedToSignPayload("a"),
         SecurityError::failedToSignPayload("b"), true},
        {"invalidSecKey", SecurityError::invalidSecKey("a"), SecurityError::invalidSecKey("b"), true},
        {"mismatch", SecurityError::secKeyTypeAndAlgorithmMismatch("a"),
         SecurityError::secKeyTypeAndAlgorithmMismatch("b"), true},
        {"different cases", SecurityError::failedToSignPayload("a"), SecurityError::invalidSecKey("a"), false},
        {"keyGenFailed same", SecurityError::keyGenFailed(-1, "m"), SecurityError::keyGenFailed(-1, "m"), true},
        {"keyGenFailed status", SecurityError::keyGenFailed(-1, "m"), SecurityError::keyGenFailed(-2, "m"), false},
        {"keyGenFailed message", SecurityError::keyGenFailed(-1, "m"), SecurityError::keyGenFailed(-1, "n"), false},
        {"general ignores the underlying error", SecurityError::generalEncryptionError(-1, errorOf("A", 1), "m"),
         SecurityError::generalEncryptionError(-1, nullptr, "m"), true},
        {"general status", SecurityError::generalEncryptionError(-1, nullptr, "m"),
         SecurityError::generalEncryptionError(-2, nullptr, "m"), false},
        {"jwtError message", SecurityError::jwtError("a"), SecurityError::jwtError("b"), false},
        {"jwkError same", SecurityError::jwkError("a"), SecurityError::jwkError("a"), true},
        {"jwk vs jwt", SecurityError::jwkError("a"), SecurityError::jwtError("a"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.left.isEqual(row.right), row.equal);
        // The second call swaps the sides, so a rule that looked at the payload of one side only
        // would be caught.
        EXPECT_EQ(row.right.isEqual(row.left), row.equal);
    }
}

// The wrapper's code and description are the same for each case, and the case's own status does
// not leak into them: keyGenFailed with -25293 still wraps with code -3. The specific case can be
// read only through securityErrorValue.
TEST(SecurityErrorTest, EveryCaseWrapsAsEncryptionFailure) {
    const SecurityError all[] = {
        SecurityError::failedToSignPayload("a"),
        SecurityError::invalidSecKey("a"),
        SecurityError::secKeyTypeAndAlgorithmMismatch("a"),
        SecurityError::keyGenFailed(-25293, "a"),
        SecurityError::keyCorrupted(errorOf(platform::kTKErrorDomain, -3)),
        SecurityError::localAuthenticationCancelled(errorOf(platform::kLAErrorDomain, -2)),
        SecurityError::generalEncryptionError(-1, nullptr, "a"),
        SecurityError::jwkError("a"),
        SecurityError::jwtError("a"),
    };
    for (const auto& error : all) {
        // The rows have no name, so the debug text identifies the failing case.
        SCOPED_TRACE(error.debugDescription());
        EXPECT_EQ(error.domain(), "DeviceAuthenticator.SecurityError");
        const auto wrapped = DeviceAuthenticatorError::fromError(error);
        EXPECT_EQ(wrapped.kind(), DeviceAuthenticatorError::Kind::securityError);
        EXPECT_EQ(wrapped.code(), -3);
        EXPECT_EQ(wrapped.errorDescription(), "Encryption operation failed");
        EXPECT_EQ(wrapped.securityErrorValue()->kind(), error.kind());
    }
}

// The text is the case name followed by its payload in the order of the factory's arguments, with
// strings in quotes.
TEST(SecurityErrorTest, RendersCaseAndPayload) {
    EXPECT_EQ(SecurityError::keyGenFailed(-25293, "Key generation failed").debugDescription(),
              R"(keyGenFailed(-25293, "Key generation failed"))");
    // The error is built directly because errorOf cannot set the text. The expected string also
    // ties kLAErrorDomain to its literal value.
    EXPECT_EQ(
        SecurityError::localAuthenticationCancelled(
            std::make_shared<const platform::Error>(platform::kLAErrorDomain, -2, "Canceled by user."))
            .debugDescription(),
        R"(localAuthenticationCancelled(Error Domain=com.apple.LocalAuthentication Code=-2 "Canceled by user."))");
    // The underlying error is printed in its own format between status and message, and its inner
    // quotes are not escaped.
    EXPECT_EQ(SecurityError::generalEncryptionError(-1, errorOf("X", 7), "m").debugDescription(),
              R"(generalEncryptionError(-1, Error Domain=X Code=7 "failure", "m"))");
    EXPECT_EQ(SecurityError::jwtError("Invalid JWT structure").debugDescription(),
              R"(jwtError("Invalid JWT structure"))");
}

}  // namespace
}  // namespace velk::sdk
