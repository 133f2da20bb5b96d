/*
 * Pins how VLKErrorUtilities turns OAuth responses, HTTP answers and local failures into
 * platform::Error values, and how such an error is printed. For OAuth responses the domain and the
 * "error" member decide the path: an OAuth domain with a text there gives a code and description
 * made from the response, and the other inputs tried here fall back to a general error built on
 * the underlying one. The tests share no state, and several are tables whose rows name the input
 * and the exact result.
 */
#include <gtest/gtest.h>

#include "OidcClient/Core/VLKErrorUtilities.h"

namespace velk::oidc {
namespace {

using platform::json::Json;

// Gives no value both when the key is absent and when it holds something other than text, so a
// test can assert "no description" with one EXPECT_FALSE.
std::optional<std::string> userInfoText(const platform::Error& error, const char* key) {
    const auto found = error.userInfo().find(key);
    if (found == error.userInfo().end() || !found->second.ifString()) return std::nullopt;
    return *found->second.ifString();
}

// The match is exact. A text outside the table, one in another letter case and an empty one all
// end in the same catch-all code, -61440, so "Invalid_Grant" does not become -10.
TEST(ErrorUtilitiesTest, MapsEveryRfc6749ErrorTextToItsCode) {
    const std::vector<std::pair<std::string, std::int64_t>> codes = {
        {"invalid_request", -2},
        {"unauthorized_client", -3},
        {"access_denied", -4},
        {"unsupported_response_type", -5},
        {"invalid_scope", -6},
        {"server_error", -7},
        {"temporarily_unavailable", -8},
        {"invalid_client", -9},
        {"invalid_grant", -10},
        {"unsupported_grant_type", -11},
        {"login_required", -61440},
        {"Invalid_Grant", -61440},
        {"", -61440},
    };
    for (const auto& [text, code] : codes) EXPECT_EQ(VLKErrorUtilities::OAuthErrorCodeFromString(text), code) << text;
}

TEST(ErrorUtilitiesTest, DescribesAnOAuthErrorFromItsResponse) {
    struct Case {
        Json response;
        std::int64_t code;
        std::string description;
    };
    // The description joins the parts that are present: ": " goes before error_description and " -
    // " before error_uri. A description that is not text is still printed, so 42 gives
    // "invalid_scope: 42". With an empty error the separator is dropped, leaving just "u". With
    // nothing to show at all, a general sentence is used, and its two spaces in a row surround the
    // empty error text.
    const std::vector<Case> cases = {
        {{{"error", "invalid_grant"}, {"error_description", "expired"}}, -10, "invalid_grant: expired"},
        {{{"error", "access_denied"}, {"error_uri", "https://org.example/e"}},
         -4,
         "access_denied - https://org.example/e"},
        {{{"error", "login_required"}}, -61440, "login_required"},
        {{{"error", "invalid_scope"}, {"error_description", 42}}, -6, "invalid_scope: 42"},
        {{{"error", ""}}, -61440, "OAuth error:  - https://tools.ietf.org/html/rfc6749#section-5.2"},
        {{{"error", ""}, {"error_uri", "u"}}, -61440, "u"},
    };
    for (const auto& c : cases) {
        const auto error = VLKErrorUtilities::OAuthErrorWithDomain(VLKOAuthTokenErrorDomain, c.response, nullptr);
        EXPECT_EQ(error.domain(), VLKOAuthTokenErrorDomain);
        EXPECT_EQ(error.code(), c.code) << c.response.dump();
        EXPECT_EQ(error.description(), c.description) << c.response.dump();
        // The whole response travels in the user info, so a caller can still read members that
        // neither the code nor the description reflects.
        EXPECT_EQ(error.userInfo().at(VLKOAuthErrorResponseErrorKey), platform::json::toValue(c.response));
    }
}

TEST(ErrorUtilitiesTest, FallsBackToTheNetworkErrorWithoutAnOAuthErrorText) {
    const auto cause = std::make_shared<const platform::Error>("NSURLErrorDomain", -1001, "timed out");
    // Each row breaks one condition of the OAuth path: the error is a number, there is no
    // response, the response is a list, or the domain is not an OAuth one. The last row falls back
    // even though its text, "invalid_grant", has a code of its own.
    const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
        {VLKOAuthTokenErrorDomain, Json{{"error", 400}}},
        {VLKOAuthTokenErrorDomain, std::nullopt},
        {VLKOAuthTokenErrorDomain, Json::array({"error"})},
        {VLKGeneralErrorDomain, Json{{"error", "invalid_grant"}}},
    };
    for (const auto& [domain, response] : cases) {
        const auto error = VLKErrorUtilities::OAuthErrorWithDomain(domain, response, cause);
        EXPECT_EQ(error.domain(), VLKGeneralErrorDomain);
        EXPECT_EQ(error.code(), -5);
        EXPECT_EQ(error.description(), "timed out");
        // This compares shared pointers, so the error has to carry the very same cause object and
        // not an equal copy.
        EXPECT_EQ(error.underlyingError(), cause);
        // The response key is present only on errors built from an OAuth response, so its absence
        // tells the two kinds apart.
        EXPECT_FALSE(error.userInfo().count(VLKOAuthErrorResponseErrorKey));
    }
    // With neither a response nor a cause there is no text to borrow, and the description is left
    // out instead of being invented.
    EXPECT_FALSE(userInfoText(VLKErrorUtilities::OAuthErrorWithDomain(VLKOAuthTokenErrorDomain, std::nullopt, nullptr),
                              platform::Error::kLocalizedDescriptionKey));
}

TEST(ErrorUtilitiesTest, HttpErrorsCarryTheStatusAndAUtf8Body) {
    platform::HttpResponse response{*platform::Url::parse("https://org.example/token"), 502, {}, {}};
    const auto text = VLKErrorUtilities::HTTPErrorWithHTTPResponse(response, platform::bytesFromString("Bad Gateway"));
    EXPECT_EQ(text.domain(), VLKHTTPErrorDomain);
    EXPECT_EQ(text.code(), 502);
    EXPECT_EQ(userInfoText(text, platform::Error::kLocalizedDescriptionKey), "Bad Gateway");

    // The byte 0xff cannot occur in UTF-8, so this body gives no description. The status is still
    // kept as the code, and a missing body behaves the same way.
    const auto binary = VLKErrorUtilities::HTTPErrorWithHTTPResponse(response, platform::Bytes{0xff, 0xfe, 0x00});
    EXPECT_EQ(binary.code(), 502);
    EXPECT_FALSE(userInfoText(binary, platform::Error::kLocalizedDescriptionKey));
    EXPECT_FALSE(userInfoText(VLKErrorUtilities::HTTPErrorWithHTTPResponse(response, std::nullopt),
                              platform::Error::kLocalizedDescriptionKey));
}

TEST(ErrorUtilitiesTest, ThePrintedFormNeverShowsUserInfo) {
    // An error that carries redirect parameters (as the state mismatch does) prints its description only.
    platform::ValueDictionary userInfo{{"code", "SplxlOBeZQQYbYS6WxSbIA"},
                                       {platform::Error::kLocalizedDescriptionKey, "State mismatch"}};
    // The line break at the end of this text is there to show escaping: it is printed as a
    // backslash and an n, which keeps the printed error on one line.
    const auto cause = std::make_shared<const platform::Error>("NSURLErrorDomain", -1005, "lost\n");
    const platform::Error error(VLKOAuthAuthorizationErrorDomain, VLKErrorCodeOAuth::clientError, {}, userInfo, cause);
    const std::string printed = VLKErrorUtilities::debugDescription(error);
    // The cause is printed inside braces in the same form as the outer error, with its own domain,
    // code and description.
    EXPECT_EQ(printed,
              "Error Domain=org.openid.quillon.oauth_authorization Code=-61439 \"State mismatch\" "
              "UnderlyingError={Error Domain=NSURLErrorDomain Code=-1005 \"lost\\n\"}");
    EXPECT_EQ(printed.find("SplxlOBeZQQYbYS6WxSbIA"), std::string::npos);
}

TEST(ErrorUtilitiesTest, GeneralErrorsAndProgrammingErrors) {
    const auto error = VLKErrorUtilities::errorWithCode(VLKErrorCode::tokenResponseConstructionError, nullptr,
                                                        "Token response invalid.");
    // The domain is spelled out instead of using the constant, so a change to the constant's value
    // fails here.
    EXPECT_EQ(error.domain(), "org.openid.quillon.general");
    EXPECT_EQ(error.code(), -8);
    EXPECT_EQ(error.description(), "Token response invalid.");
    EXPECT_TRUE(VLKErrorUtilities::isOAuthErrorDomain("org.openid.quillon.oauth_registration"));
    EXPECT_FALSE(VLKErrorUtilities::isOAuthErrorDomain("org.openid.quillon.resourceserver"));
    EXPECT_EQ(VLKErrorUtilities::resourceServerAuthorizationErrorWithCode(401, std::nullopt, nullptr).domain(),
              VLKResourceServerAuthorizationErrorDomain);
    // The call has to throw: if it returned, FAIL would end the test. The first argument is
    // reachable only through name(), because what() gives the second one alone.
    try {
        VLKErrorUtilities::raiseException("Attempt to call unavailable initializer.", "Called: init");
        FAIL() << "no exception";
    } catch (const VLKProgrammingError& raised) {
        EXPECT_EQ(raised.name(), "Attempt to call unavailable initializer.");
        EXPECT_STREQ(raised.what(), "Called: init");
    }
}

}  // namespace
}  // namespace velk::oidc
