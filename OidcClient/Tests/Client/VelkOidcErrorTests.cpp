/*
 * Checks what the client's errors show to callers: code, text, domain, user info, underlying error
 * and equality. A table covers the error values one row at a time, and further tests cover
 * comparison, run-time changes of domain and translation, and use from several threads. The error
 * domain and the string lookup are static state shared by the whole process. A test that changes
 * either must put it back before it ends, or later tests in the same run would see the wrong
 * domain or text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "OidcClient/Client/VelkOidcError.h"

namespace velk::oidc {
namespace {

using Kind = VelkOidcError::Kind;

// A missing description makes at() throw, so the test fails instead of comparing against an empty
// text. The value must be a string, because the result of ifString() is dereferenced unchecked.
std::string userInfoDescription(const platform::Error& error) {
    return *error.userInfo().at(platform::Error::kLocalizedDescriptionKey).ifString();
}

TEST(VelkOidcErrorTest, EveryCaseHasItsCodeAndText) {
    // Four rows of the table end with this sentence. Its leading space belongs to the expected
    // text, and building it from the constant keeps the rows right if the link changes.
    const std::string help = std::string(" See ") + VelkOidcError::kConfigurationHelpLink + " for more information.";
    // The code -1001 differs from the general -1012009, so the api row proves that the code is
    // taken from the underlying error.
    const auto underlying = std::make_shared<const platform::Error>("NSURLErrorDomain", -1001, "timed out");
    struct Case {
        VelkOidcError error;
        std::int64_t code;
        std::string text;
    };
    // Keep the api rows at positions 2 and 3, as the checks after the loop index them. An
    // authorization error without a description still ends in a colon and a space, and
    // unexpectedAuthCodeResponse(404) uses the status itself as its code.
    const std::vector<Case> cases = {
        {VelkOidcError::authorization("access_denied", "User said no"), -1012009,
         "The authorization request failed due to access_denied: User said no"},
        {VelkOidcError::authorization("access_denied", std::nullopt), -1012009,
         "The authorization request failed due to access_denied: "},
        {VelkOidcError::api("Bad thing", underlying), -1001, "Bad thing"},
        {VelkOidcError::api("Bad thing", nullptr), -1012009, "Bad thing"},
        {VelkOidcError::unexpectedAuthCodeResponse(404), 404,
         "Unexpected response format while retrieving authorization code. Status code: 404"},
        {VelkOidcError::errorFetchingFreshTokens("no network"), -1012009, "Error fetching fresh tokens: no network"},
        {VelkOidcError::JWTValidationError("expired"), -1012009, "Could not validate the JWT: expired"},
        {VelkOidcError::redirectServerError("port busy"), -1012009, "port busy"},
        {VelkOidcError(Kind::JWTDecodeError), -1012009, "Could not parse the given JWT string payload."},
        {VelkOidcError(Kind::noLocationHeader), -1012009, "Unable to get location header."},
        {VelkOidcError(Kind::missingConfigurationValues), -1012009,
         "Could not parse 'issuer', 'clientId', and/or 'redirectUri' plist values." + help},
        {VelkOidcError(Kind::noBearerToken), -1012009, "Missing Bearer token. You must authenticate first."},
        {VelkOidcError(Kind::noDiscoveryEndpoint), -1012009,
         "Error finding the well-known OpenID Configuration endpoint."},
        {VelkOidcError(Kind::noIntrospectionEndpoint), -1012009, "Error finding the introspection endpoint."},
        {VelkOidcError(Kind::noPListGiven), -1012009, "PList name required." + help},
        {VelkOidcError(Kind::pListParseFailure), -1012009, "Unable to read and/or parse." + help},
        {VelkOidcError(Kind::notConfigured), -1012009, "You must configure the VelkOidc SDK first." + help},
        {VelkOidcError(Kind::noRefreshToken), -1012009,
         "No refresh token stored. Make sure the 'offline_access' scope is included in your PList."},
        {VelkOidcError(Kind::noRevocationEndpoint), -1012009, "Error finding the revocation endpoint."},
        {VelkOidcError(Kind::noTokens), -1012009, "No tokens stored in the auth state manager."},
        {VelkOidcError(Kind::noUserInfoEndpoint), -1012009, "Error finding the user info endpoint."},
        {VelkOidcError(Kind::parseFailure), -1012009, "Failed to parse and/or convert object."},
        {VelkOidcError(Kind::missingIdToken), -1012009, "ID token needed to fulfill this operation."},
        {VelkOidcError(Kind::userCancelledAuthorizationFlow), -1012009, "User cancelled current session"},
        {VelkOidcError(Kind::unableToGetAuthCode), -1012009, "Unable to get authorization code."},
        {VelkOidcError(Kind::unableToOpenBrowser), -1012009,
         "Error triggering authorization flow in default system browser. NSWorkspace.openURL returned false."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.domain(), "VelkOidcError") << c.text;
        EXPECT_EQ(c.error.errorCode(), c.code) << c.text;
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
        // The user info holds the text alone; the underlying error travels beside it.
        EXPECT_EQ(c.error.errorUserInfo().size(), 1u) << c.text;
        EXPECT_EQ(userInfoDescription(c.error), c.text);
    }
    // Pointer comparison: the error must hold the very object it was given, not an equal copy.
    EXPECT_EQ(cases[2].error.underlyingError(), underlying);
    EXPECT_FALSE(cases[3].error.underlyingError());
    // An api error needs a message, which this constructor has no parameter for, so it refuses the
    // kind.
    EXPECT_THROW(VelkOidcError(Kind::api), std::invalid_argument);
}

TEST(VelkOidcErrorTest, EqualityComparesDomainCodeUserInfoAndUnderlyingError) {
    EXPECT_EQ(VelkOidcError(Kind::noTokens), VelkOidcError(Kind::noTokens));
    // Both kinds have the code -1012009 and the same domain, so only the text in the user info
    // tells them apart.
    EXPECT_FALSE(VelkOidcError(Kind::noTokens) == VelkOidcError(Kind::noRefreshToken));
    const auto first = std::make_shared<const platform::Error>("NSURLErrorDomain", -1001, "timed out");
    // Same domain and code as the first, so the two api errors below agree in code -1001 and
    // message "m" and differ only in the underlying error's text.
    const auto second = std::make_shared<const platform::Error>("NSURLErrorDomain", -1001, "timed out again");
    // The copy lives at another address, so equality has to compare the underlying errors by
    // value.
    EXPECT_EQ(VelkOidcError::api("m", first), VelkOidcError::api("m", std::make_shared<platform::Error>(*first)));
    EXPECT_FALSE(VelkOidcError::api("m", first) == VelkOidcError::api("m", second));
    // One side has no underlying error, which also changes its code: -1001 against -1012009.
    EXPECT_FALSE(VelkOidcError::api("m", first) == VelkOidcError::api("m", nullptr));
}

TEST(VelkOidcErrorTest, TheDomainAndTheTranslationsChangeAtRunTime) {
    // Must be made before the domain is set, to show that an existing error keeps the domain it
    // was made with.
    const VelkOidcError before(Kind::noTokens);
    VelkOidcError::setErrorDomain("com.velk.quarnel.oidc");
    const VelkOidcError after(Kind::noTokens);
    // The lookup is keyed by the English text and returns any text it doesn't know unchanged,
    // which is how parseFailure stays in English.
    VelkOidcError::setLocalizedStringLookup([](const std::string& text) {
        return text == "No tokens stored in the auth state manager." ? std::string("Keine Tokens.") : text;
    });
    const VelkOidcError translated(Kind::noTokens);
    const VelkOidcError untranslated(Kind::parseFailure);
    // Both settings are restored before the descriptions are read, so "Keine Tokens." below also
    // proves that the text was translated when the error was made, not when it is asked for.
    VelkOidcError::setLocalizedStringLookup(nullptr);
    VelkOidcError::setErrorDomain("VelkOidcError");

    EXPECT_EQ(before.domain(), "VelkOidcError");
    EXPECT_EQ(after.domain(), "com.velk.quarnel.oidc");
    EXPECT_FALSE(before == after);
    EXPECT_EQ(translated.errorDescription(), "Keine Tokens.");
    EXPECT_EQ(untranslated.errorDescription(), "Failed to parse and/or convert object.");
}

TEST(VelkOidcErrorTest, TheDomainMayChangeWhileOtherThreadsMakeErrors) {
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t) {
        makers.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                const VelkOidcError error(Kind::noTokens);
                // The interleaving is not fixed, so either name is right; a torn or mixed string
                // is not.
                EXPECT_TRUE(error.domain() == "VelkOidcError" || error.domain() == "Other");
            }
        });
    }
    // Odd turns set "Other", and the last turn is 199, so the loop ends on "Other" and the domain
    // has to be reset afterwards.
    for (int i = 0; i < 200; ++i) VelkOidcError::setErrorDomain(i % 2 ? "Other" : "VelkOidcError");
    // Joining comes before the reset so that no maker is still running, and before the vector goes
    // away, since destroying a joinable std::thread terminates the process.
    for (auto& maker : makers) maker.join();
    VelkOidcError::setErrorDomain("VelkOidcError");
}

TEST(VelkOidcKeychainErrorTest, CasesHaveTheirCodesInTheModuleDomain) {
    EXPECT_EQ(VelkOidcKeychainError::failed("-25299").code(), 0);
    // The status text is kept in the reason only; the code stays 0 for a failure whatever the text
    // says.
    EXPECT_EQ(VelkOidcKeychainError::failed("-25299").reason(), "-25299");
    EXPECT_EQ(VelkOidcKeychainError::codingError().code(), 1);
    EXPECT_EQ(VelkOidcKeychainError::notFound().code(), 2);
    EXPECT_EQ(VelkOidcKeychainError::notFound().domain(), "VelkOidc.VelkOidcKeychainError");
    EXPECT_TRUE(VelkOidcKeychainError::notFound().userInfo().empty());
}

}  // namespace
}  // namespace velk::oidc
