/*
 * Builds the SDK's one error type, sorts foreign exceptions into it and prints it. Each case has
 * its own factory, which settles the text, user info and wrapped error and goes through the single
 * private constructor; an exchange, an error model or a challenge is set on the finished object
 * afterwards. fromError chooses among these factories by the exception's dynamic type. The kind
 * then decides which payload the typed accessors defined here and debugDescription look at.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

namespace velk::sdk {

namespace {

// The code comes from the position in Kind: serverAPIError is 0 and gives -1, storageError is 3
// and gives -4. Inserting or moving a case renumbers those after it, so a new case belongs at the
// end.
std::int64_t codeOf(DeviceAuthenticatorError::Kind kind) {
    return -(static_cast<std::int64_t>(kind) + 1);
}

// Two kinds get a fixed text whatever message they carry; the others show their own message.
std::string storageText(const StorageError& error) {
    switch (error.kind()) {
        case StorageError::Kind::itemNotFound:
            return "Item not found";
        case StorageError::Kind::missingAppGroupEntitlement:
            return "Missing or incorrect app group entitlement";
        default:
            return error.message();
    }
}

// A missing exchange prints as nil, while an exchange without a response prints as
// HTTPURLResult(statusCode: nil).
std::string renderResult(const std::shared_ptr<const HTTPURLResult>& result) {
    if (!result) {
        return "nil";
    }
    // Only the status: the request URL may carry a signed answer or a state handle in its query.
    return "HTTPURLResult(statusCode: " +
           (result->response ? std::to_string(result->response->statusCode) : std::string("nil")) + ")";
}

}  // namespace

// The base class takes a copy of text and only text_ takes it by move. Bases are initialised
// before members, so moving it into the base would leave text_ without its content.
DeviceAuthenticatorError::DeviceAuthenticatorError(Kind kind, std::string text, platform::ValueDictionary userInfo,
                                                   std::shared_ptr<const platform::Error> underlying)
    : platform::Error(kDomain, codeOf(kind), text, std::move(userInfo), std::move(underlying)),
      kind_(kind),
      text_(std::move(text)) {}

DeviceAuthenticatorError DeviceAuthenticatorError::serverAPIError(std::shared_ptr<const HTTPURLResult> result,
                                                                  std::optional<ServerAPIErrorModel> model) {
    platform::ValueDictionary userInfo;
    // The model is turned into JSON here, before it is moved into errorModel_ below.
    if (model) {
        userInfo[kJsonKey] = platform::bytesFromString(platform::json::writeEscapingSlashes(model->toJson()));
    } else {
        // The key is present in both branches, but its value type differs: bytes with a model, a
        // dictionary without one. A reader must check the type.
        userInfo[kJsonKey] = platform::ValueDictionary{};
    }
    DeviceAuthenticatorError error(Kind::serverAPIError, "Server call has failed", std::move(userInfo), nullptr);
    error.result_ = std::move(result);
    error.errorModel_ = std::move(model);
    return error;
}

// A null error is accepted: the text is then empty and debugDescription prints networkError(nil).
DeviceAuthenticatorError DeviceAuthenticatorError::networkError(std::shared_ptr<const platform::Error> error) {
    std::string text = error ? error->description() : std::string();
    return DeviceAuthenticatorError(Kind::networkError, std::move(text), {}, std::move(error));
}

DeviceAuthenticatorError DeviceAuthenticatorError::securityError(SecurityError error) {
    // The wrapped error is stored under its concrete type, which lets the dynamic_cast in
    // securityErrorValue find it again. Its own message does not enter the text.
    return DeviceAuthenticatorError(Kind::securityError, "Encryption operation failed", {},
                                    std::make_shared<const SecurityError>(std::move(error)));
}

DeviceAuthenticatorError DeviceAuthenticatorError::storageError(StorageError error) {
    // The text is taken first because error is moved into shared ownership below.
    std::string text = storageText(error);
    // The user info gets its copy of the text in a statement of its own. Inside the call below the
    // order of argument evaluation is not fixed, so the copy could come after the move.
    platform::ValueDictionary userInfo{{kLocalizedDescriptionKey, text}};
    return DeviceAuthenticatorError(Kind::storageError, std::move(text), std::move(userInfo),
                                    std::make_shared<const StorageError>(std::move(error)));
}

DeviceAuthenticatorError DeviceAuthenticatorError::genericError(std::string message) {
    platform::ValueDictionary userInfo{{kLocalizedDescriptionKey, message}};
    return DeviceAuthenticatorError(Kind::genericError, std::move(message), std::move(userInfo), nullptr);
}

DeviceAuthenticatorError DeviceAuthenticatorError::internalError(std::string message) {
    return DeviceAuthenticatorError(Kind::internalError, std::move(message), {}, nullptr);
}

DeviceAuthenticatorError DeviceAuthenticatorError::accountNotFoundForChallenge(
    std::shared_ptr<ChallengeProtocol> challenge) {
    // The challenge travels beside the platform error, not in its user info. It may be null, which
    // debugDescription shows as (nil).
    DeviceAuthenticatorError error(Kind::accountNotFoundForChallenge, "Account not found", {}, nullptr);
    error.challenge_ = std::move(challenge);
    return error;
}

DeviceAuthenticatorError DeviceAuthenticatorError::pushNotRecognized() {
    return DeviceAuthenticatorError(Kind::pushNotRecognized, "Unrecognized push notification", {}, nullptr);
}

DeviceAuthenticatorError DeviceAuthenticatorError::noVerificationMethodsToEnroll() {
    return DeviceAuthenticatorError(Kind::noVerificationMethodsToEnroll,
                                    "Authenticator policy doesn't have any methods to enroll", {}, nullptr);
}

// The specific types are tested before platform::Error because they derive from it, and the
// general test would turn them all into internalError. A bare platform error also ends as
// internalError: networkError is never chosen here, so transport code must call that factory
// itself. A std::runtime_error("x") reaches the last line and becomes internalError with the
// message x.
DeviceAuthenticatorError DeviceAuthenticatorError::fromError(const std::exception& error) {
    if (auto sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&error)) {
        return *sdkError;
    }
    if (auto securityError = dynamic_cast<const SecurityError*>(&error)) {
        return DeviceAuthenticatorError::securityError(*securityError);
    }
    if (auto storageError = dynamic_cast<const StorageError*>(&error)) {
        return DeviceAuthenticatorError::storageError(*storageError);
    }
    if (auto platformError = dynamic_cast<const platform::Error*>(&error)) {
        return internalError(platformError->description());
    }
    return internalError(error.what());
}

// The kind is checked before the cast, so a networkError that happens to wrap a SecurityError
// still gives null. The pointer belongs to the wrapped error and must not be kept longer than that
// lives.
const SecurityError* DeviceAuthenticatorError::securityErrorValue() const {
    return kind_ == Kind::securityError ? dynamic_cast<const SecurityError*>(underlyingError().get()) : nullptr;
}

const StorageError* DeviceAuthenticatorError::storageErrorValue() const {
    return kind_ == Kind::storageError ? dynamic_cast<const StorageError*>(underlyingError().get()) : nullptr;
}

std::string DeviceAuthenticatorError::debugDescription() const {
    const std::string name = toString(kind_);
    // There is no default, so a compiler that checks enum switches can report a case missing here;
    // the return after the switch serves values outside the enum.
    switch (kind_) {
        case Kind::serverAPIError:
            // A status of 500 without a readable body prints as
            // serverAPIError(HTTPURLResult(statusCode: 500), nil).
            return name + "(" + renderResult(result_) + ", " +
                   (errorModel_ ? errorModel_->debugDescription() : std::string("nil")) + ")";
        case Kind::networkError:
        case Kind::securityError:
        case Kind::storageError:
            return name + "(" + (underlyingError() ? rendering::error(*underlyingError()) : std::string("nil")) + ")";
        case Kind::genericError:
        case Kind::internalError:
            return name + "(" + rendering::quoted(text_) + ")";
        case Kind::accountNotFoundForChallenge:
            // Only the presence of a challenge is printed, not its content.
            return name + (challenge_ ? "(ChallengeProtocol)" : "(nil)");
        case Kind::pushNotRecognized:
        case Kind::noVerificationMethodsToEnroll:
            return name;
    }
    return name;
}

// These names open every text of debugDescription, so changing one changes the printed errors too.
const char* toString(DeviceAuthenticatorError::Kind kind) {
    switch (kind) {
        case DeviceAuthenticatorError::Kind::serverAPIError:
            return "serverAPIError";
        case DeviceAuthenticatorError::Kind::networkError:
            return "networkError";
        case DeviceAuthenticatorError::Kind::securityError:
            return "securityError";
        case DeviceAuthenticatorError::Kind::storageError:
            return "storageError";
        case DeviceAuthenticatorError::Kind::genericError:
            return "genericError";
        case DeviceAuthenticatorError::Kind::internalError:
            return "internalError";
        case DeviceAuthenticatorError::Kind::accountNotFoundForChallenge:
            return "accountNotFoundForChallenge";
        case DeviceAuthenticatorError::Kind::pushNotRecognized:
            return "pushNotRecognized";
        case DeviceAuthenticatorError::Kind::noVerificationMethodsToEnroll:
            return "noVerificationMethodsToEnroll";
    }
    return "unknown";
}

}  // namespace velk::sdk
