/*
 * Pins down the public face of the SDK's error type: the code, text, user info and printed form of
 * each case, and the payload a caller can get back out. The helpers build sample payloads, which a
 * table of factories turns into errors that are read through each accessor. The remaining tests
 * cover converting other errors into this type, comparing by case alone, empty texts and the
 * escaping of messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/ChallengeProtocol.h"

namespace velk::sdk {
namespace {

using Kind = DeviceAuthenticatorError::Kind;
using platform::Value;
using platform::ValueDictionary;

// Part of the public contract along with the numeric codes, so it is written out here and not
// taken from the implementation.
constexpr const char* kDomain = "DeviceAuthenticator.DeviceAuthenticatorError";
// In the table below only the storage and generic errors carry this entry; network, security and
// internal errors have empty user info although they too have a text.
constexpr const char* kDescriptionKey = "NSLocalizedDescription";

// The URL has a query and the result a body, but the expected rendering is just
// HTTPURLResult(statusCode: 410). Anything more that was printed would fail the comparison.
std::shared_ptr<const HTTPURLResult> resultWithStatus(std::int64_t status) {
    auto url = platform::Url::parse("https://org.example.com/idp/authenticators?challengeResponse=secret");
    HTTPURLResult result;
    result.response = HTTPURLResult::Response{*url, status, {}};
    result.data = platform::bytesFromString(R"({"errorCode":"E0000154"})");
    return std::make_shared<const HTTPURLResult>(std::move(result));
}

// The text and code reappear in the network error: its description is this message, while its own
// code is -2 and -1001 shows only in the rendering.
std::shared_ptr<const platform::Error> timedOut() {
    return std::make_shared<const platform::Error>("NSURLErrorDomain", -1001, "The request timed out.");
}

// The error only holds the challenge; a stand-in that answers nothing serves.
class StandInChallenge : public ChallengeProtocol {
public:
    std::string transactionId() const override { return "tx-1"; }
    std::optional<platform::Url> originURL() const override { return std::nullopt; }
    platform::Date transactionTime() const override { return platform::Date(0); }
    std::optional<std::string> appInstanceName() const override { return std::nullopt; }
    // Never calls the completion, which is enough here because no test resolves the challenge.
    void resolve(IdentityStepCallback, Completion) override {}
};

std::shared_ptr<ChallengeProtocol> someChallenge() {
    return std::make_shared<StandInChallenge>();
}

// The code is given as a kind, but the expected JSON and rendering contain "E0000154", so the
// mapping from kind to text is tested as well.
ServerAPIErrorModel deletedModel() {
    ServerAPIErrorModel model;
    model.errorCode = ServerErrorCode(ServerErrorCode::Kind::enrollmentDeleted);
    model.errorSummary = "Enrollment was deleted";
    model.errorLink = "https://org.example.com/errors";
    return model;
}

// make is a factory, so each error is built inside the loop under its row's trace. text is
// compared with errorDescription, description and what alike.
struct CaseRow {
    const char* name;
    std::function<DeviceAuthenticatorError()> make;
    Kind kind;
    std::int64_t code;
    const char* text;
    ValueDictionary userInfo;
    const char* rendering;
};

// Every case: its code, text, user info and printed form. The printed form reaches orgs (signal
// reports) and log lines, so it is checked byte for byte.
TEST(DeviceAuthenticatorErrorTest, EveryCaseHasItsCodeTextUserInfoAndRendering) {
    // The bytes must match exactly, including the order of the keys and the slashes escaped as \/
    // in the link. The rendering of the same model shows those slashes plain.
    const std::string modelJson = R"({"errorCode":"E0000154","errorSummary":"Enrollment was deleted",)"
                                  R"("errorLink":"https:\/\/org.example.com\/errors"})";
    // A missing model still gives a "json" entry, but it is an empty dictionary instead of bytes.
    // The five storage rows share code -4 and differ by text, while a security error has one fixed
    // text and shows its detail only when rendered.
    const CaseRow rows[] = {
        {"serverAPIError with a model",
         [] { return DeviceAuthenticatorError::serverAPIError(resultWithStatus(410), deletedModel()); },
         Kind::serverAPIError,
         -1,
         "Server call has failed",
         {{"json", Value(platform::bytesFromString(modelJson))}},
         R"(serverAPIError(HTTPURLResult(statusCode: 410), ServerAPIErrorModel(errorCode: "E0000154", )"
         R"(errorSummary: "Enrollment was deleted", errorLink: "https://org.example.com/errors")))"},
        {"serverAPIError without a model",
         [] { return DeviceAuthenticatorError::serverAPIError(resultWithStatus(500), std::nullopt); },
         Kind::serverAPIError,
         -1,
         "Server call has failed",
         {{"json", Value(ValueDictionary{})}},
         "serverAPIError(HTTPURLResult(statusCode: 500), nil)"},
        {"networkError",
         [] { return DeviceAuthenticatorError::networkError(timedOut()); },
         Kind::networkError,
         -2,
         "The request timed out.",
         {},
         R"(networkError(Error Domain=NSURLErrorDomain Code=-1001 "The request timed out."))"},
        {"securityError",
         [] {
             // The apostrophe in this message is deliberate: the rendering must show it as \',
             // though the string is delimited by double quotes.
             return DeviceAuthenticatorError::securityError(
                 SecurityError::jwtError("iss claim isn't present in JWT payload"));
         },
         Kind::securityError,
         -3,
         "Encryption operation failed",
         {},
         R"(securityError(jwtError("iss claim isn\'t present in JWT payload")))"},
        {"storageError sqliteError",
         [] { return DeviceAuthenticatorError::storageError(StorageError::sqliteError("disk I/O error")); },
         Kind::storageError,
         -4,
         "disk I/O error",
         {{kDescriptionKey, "disk I/O error"}},
         R"(storageError(sqliteError("disk I/O error")))"},
        {"storageError storageMigrationError",
         [] { return DeviceAuthenticatorError::storageError(StorageError::storageMigrationError("m")); },
         Kind::storageError,
         -4,
         "m",
         {{kDescriptionKey, "m"}},
         R"(storageError(storageMigrationError("m")))"},
        {"storageError generalStorageError",
         [] { return DeviceAuthenticatorError::storageError(StorageError::generalStorageError("g")); },
         Kind::storageError,
         -4,
         "g",
         {{kDescriptionKey, "g"}},
         R"(storageError(generalStorageError("g")))"},
        {"storageError itemNotFound",
         [] { return DeviceAuthenticatorError::storageError(StorageError::itemNotFound()); },
         Kind::storageError,
         -4,
         "Item not found",
         {{kDescriptionKey, "Item not found"}},
         "storageError(itemNotFound)"},
        {"storageError missingAppGroupEntitlement",
         [] { return DeviceAuthenticatorError::storageError(StorageError::missingAppGroupEntitlement()); },
         Kind::storageError,
         -4,
         "Missing or incorrect app group entitlement",
         {{kDescriptionKey, "Missing or incorrect app group entitlement"}},
         "storageError(missingAppGroupEntitlement)"},
        {"genericError",
         [] { return DeviceAuthenticatorError::genericError("Signal collection failed"); },
         Kind::genericError,
         -5,
         "Signal collection failed",
         {{kDescriptionKey, "Signal collection failed"}},
         R"(genericError("Signal collection failed"))"},
        {"internalError",
         [] { return DeviceAuthenticatorError::internalError("No data provided from server"); },
         Kind::internalError,
         -6,
         "No data provided from server",
         {},
         R"(internalError("No data provided from server"))"},
        {"accountNotFoundForChallenge",
         [] { return DeviceAuthenticatorError::accountNotFoundForChallenge(someChallenge()); },
         Kind::accountNotFoundForChallenge,
         -7,
         "Account not found",
         {},
         "accountNotFoundForChallenge(ChallengeProtocol)"},
        {"pushNotRecognized",
         [] { return DeviceAuthenticatorError::pushNotRecognized(); },
         Kind::pushNotRecognized,
         -8,
         "Unrecognized push notification",
         {},
         "pushNotRecognized"},
        {"noVerificationMethodsToEnroll",
         [] { return DeviceAuthenticatorError::noVerificationMethodsToEnroll(); },
         Kind::noVerificationMethodsToEnroll,
         -9,
         "Authenticator policy doesn't have any methods to enroll",
         {},
         "noVerificationMethodsToEnroll"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = row.make();
        EXPECT_EQ(error.kind(), row.kind);
        EXPECT_EQ(error.domain(), kDomain);
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.errorDescription(), row.text);
        EXPECT_EQ(error.description(), row.text);
        // what() returns a C string, so its characters are compared and not the pointer.
        EXPECT_STREQ(error.what(), row.text);
        EXPECT_EQ(error.userInfo(), row.userInfo);
        EXPECT_EQ(error.debugDescription(), row.rendering);
        // The general rendering function must agree with the error's own debugDescription, so both
        // ways of logging give the same line.
        EXPECT_EQ(rendering::error(error), row.rendering);
    }
}

TEST(DeviceAuthenticatorErrorTest, PayloadsStayReachable) {
    const auto result = resultWithStatus(410);
    const auto server = DeviceAuthenticatorError::serverAPIError(result, deletedModel());
    // Compares shared pointers, so the error must hand back the very object it was given and not
    // an equal copy.
    EXPECT_EQ(server.result(), result);
    ASSERT_TRUE(server.errorModel());
    EXPECT_EQ(server.errorModel()->errorCode, ServerErrorCode(ServerErrorCode::Kind::enrollmentDeleted));
    // The "json" entry decodes back to the model.
    const auto json = server.userInfo().at("json").ifBytes();
    // Guards the dereference below; the entry holds bytes only because this error has a model.
    ASSERT_TRUE(json);
    EXPECT_EQ(ServerAPIErrorModel::decode(*json), deletedModel());

    const auto transport = timedOut();
    const auto network = DeviceAuthenticatorError::networkError(transport);
    // For a network error both accessors lead to the same object, the transport error passed in.
    EXPECT_EQ(network.transportError(), transport);
    EXPECT_EQ(network.underlyingError(), transport);

    const auto storage = DeviceAuthenticatorError::storageError(StorageError::sqliteError("locked"));
    ASSERT_TRUE(storage.storageErrorValue());
    EXPECT_EQ(*storage.storageErrorValue(), StorageError::sqliteError("locked"));
    // An accessor for another case answers null, so callers can test it without checking kind()
    // first.
    EXPECT_FALSE(storage.securityErrorValue());

    // The key generation status has to survive the wrapping, since the outer code is -3 for
    // security errors of any sort.
    const auto security = DeviceAuthenticatorError::securityError(SecurityError::keyGenFailed(-25293, "denied"));
    ASSERT_TRUE(security.securityErrorValue());
    EXPECT_EQ(security.securityErrorValue()->status(), -25293);
    // Both sides must be the same address: the underlying error is the stored security error
    // itself, not a second copy of it.
    EXPECT_EQ(dynamic_cast<const SecurityError*>(security.underlyingError().get()), security.securityErrorValue());

    auto challenge = someChallenge();
    EXPECT_EQ(DeviceAuthenticatorError::accountNotFoundForChallenge(challenge).challenge(), challenge);
}

TEST(DeviceAuthenticatorErrorTest, ConvertsAnyErrorByTheFirstMatchingRule) {
    // Already one: unchanged, payload included.
    const auto result = resultWithStatus(423);
    // Status 423 differs from the 410 used elsewhere, and the result is compared by pointer, so a
    // rebuilt error would not pass.
    const auto server = DeviceAuthenticatorError::serverAPIError(result, deletedModel());
    const auto same = DeviceAuthenticatorError::fromError(server);
    EXPECT_EQ(same.kind(), Kind::serverAPIError);
    EXPECT_EQ(same.result(), result);
    EXPECT_EQ(same.errorModel(), deletedModel());

    // The outer text becomes the fixed one for security errors, and "bad key" stays reachable only
    // through the wrapped value.
    const auto fromSecurity = DeviceAuthenticatorError::fromError(SecurityError::jwkError("bad key"));
    EXPECT_EQ(fromSecurity.kind(), Kind::securityError);
    EXPECT_EQ(fromSecurity.code(), -3);
    EXPECT_EQ(fromSecurity.errorDescription(), "Encryption operation failed");
    EXPECT_EQ(fromSecurity.securityErrorValue()->message(), "bad key");

    // Unlike a security error, a storage error passes its own text on to the outer description.
    const auto fromStorage = DeviceAuthenticatorError::fromError(StorageError::itemNotFound());
    EXPECT_EQ(fromStorage.kind(), Kind::storageError);
    EXPECT_EQ(fromStorage.code(), -4);
    EXPECT_EQ(fromStorage.errorDescription(), "Item not found");

    // Anything else: internalError with the error's description; wrapped errors are not looked into.
    const platform::Error wrapping("NSCocoaErrorDomain", 4, "The file couldn't be saved.", {},
                                   std::make_shared<const StorageError>(StorageError::itemNotFound()));
    // The wrapped itemNotFound alone would have given storageError with code -4. Only the outer
    // error's type decides, so the result is internalError with the outer message.
    const auto fromPlatform = DeviceAuthenticatorError::fromError(wrapping);
    EXPECT_EQ(fromPlatform.kind(), Kind::internalError);
    EXPECT_EQ(fromPlatform.message(), "The file couldn't be saved.");

    // A second type with no rule of its own, to show that the fallback is not tied to
    // platform::Error.
    const auto fromDecoding = DeviceAuthenticatorError::fromError(platform::json::DecodingError("id: missing"));
    EXPECT_EQ(fromDecoding.kind(), Kind::internalError);
    EXPECT_EQ(fromDecoding.message(), "id: missing");
}

TEST(DeviceAuthenticatorErrorTest, SameCaseIgnoresPayloads) {
    // Even the kind of the wrapped error is ignored: jwtError and keyGenFailed both count as
    // securityError.
    EXPECT_TRUE(DeviceAuthenticatorError::securityError(SecurityError::jwtError("a"))
                    .isSameCase(DeviceAuthenticatorError::securityError(SecurityError::keyGenFailed(-1, "b"))));
    EXPECT_TRUE(
        DeviceAuthenticatorError::genericError("one").isSameCase(DeviceAuthenticatorError::genericError("two")));
    // The reverse: equal text does not make two different cases the same.
    EXPECT_FALSE(
        DeviceAuthenticatorError::genericError("same").isSameCase(DeviceAuthenticatorError::internalError("same")));
    EXPECT_TRUE(
        DeviceAuthenticatorError::pushNotRecognized().isSameCase(DeviceAuthenticatorError::pushNotRecognized()));
}

// An empty message is not replaced by a default text, and the rendering keeps its quotes, so an
// empty message can be told from a case without a payload.
TEST(DeviceAuthenticatorErrorTest, EmptyTextsStayEmpty) {
    const auto generic = DeviceAuthenticatorError::genericError("");
    EXPECT_EQ(generic.errorDescription(), "");
    EXPECT_EQ(generic.description(), "");
    EXPECT_EQ(generic.debugDescription(), R"(genericError(""))");
    // Storage errors take their text from the wrapped error, so the empty string has to pass
    // through one more layer.
    const auto storage = DeviceAuthenticatorError::storageError(StorageError::generalStorageError(""));
    EXPECT_EQ(storage.description(), "");
    EXPECT_EQ(DeviceAuthenticatorError::internalError("").errorDescription(), "");
}

// Messages are printed as string literals, so outside text can neither break a log line nor forge one.
TEST(DeviceAuthenticatorErrorTest, MessagesRenderAsEscapedLiterals) {
    // message is a std::string because one row contains a NUL byte; rendering is plain printable
    // text and therefore also serves as the trace label.
    struct Row {
        std::string message;
        const char* rendering;
    };
    const Row rows[] = {
        {"plain", R"(genericError("plain"))"},
        {"say \"hi\"", R"(genericError("say \"hi\""))"},
        {"it's", R"(genericError("it\'s"))"},
        {"back\\slash", R"(genericError("back\\slash"))"},
        {"line\nbreak\r\ttab", R"(genericError("line\nbreak\r\ttab"))"},
        {std::string("nul\0byte", 8), R"(genericError("nul\0byte"))"},
        {"\x1b[31mred\x7f", R"(genericError("\u{1B}[31mred\u{7F}"))"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "genericError(\"caf\xc3\xa9 \xe2\x9c\x93\")"},
        {"c1 \xc2\x85 next", R"(genericError("c1 \u{85} next"))"},
        {"bad \xff byte", R"(genericError("bad \u{FFFD} byte"))"},
        {"cut \xe2\x9c", R"(genericError("cut \u{FFFD}\u{FFFD}"))"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rendering);
        // Checked through genericError because its rendering is only the case name around the
        // literal, which leaves the escaping as the one thing that varies.
        EXPECT_EQ(DeviceAuthenticatorError::genericError(row.message).debugDescription(), row.rendering);
    }
}

}  // namespace
}  // namespace velk::sdk
