/*
 * Turns an issuer and a type flag into the token library's option dictionary and leaves the
 * judging of tokens to that library. The constructor fixes the options and the key store; isValid
 * then checks the calling thread and delegates.
 */
#include "Authenticator/Manager/JWTValidator.h"

#include <utility>

#include "Platform/AppMetadata.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

namespace {

platform::ValueDictionary makeOptions(const std::string& issuer, bool validateType) {
    platform::ValueDictionary options{{"audience", platform::AppMetadata::publicClientIdentifier()},
                                      {"exp", true},
                                      {"iat", true},
                                      {"leeway", JWTValidator::kLeewaySeconds},
                                      {"issuer", issuer}};
    // Without the flag the dictionary has no "typ" entry at all.
    if (validateType) options["typ"] = JWTValidator::kDeviceBindType;
    return options;
}

}  // namespace

// The validator is built from the member options, which works because the class declares options
// first.
JWTValidator::JWTValidator(const std::string& issuer, bool validateType,
                           std::shared_ptr<velk::jwt::PublicKeyStorageProtocol> keyStore)
    : options(makeOptions(issuer, validateType)), validator(options) {
    validator.keyStorageManager = std::move(keyStore);
}

bool JWTValidator::isValid(const std::string& token) const {
    // Comes first because the validation may wait for a key download.
    platform::assertNetworkWaitAllowed();
    return validator.isValid(token);
}

}  // namespace quarnel
