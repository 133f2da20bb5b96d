// The discovery download that every sign-in starts with, against a real provider's document and the Python
// endpoint, and the scope list of an authorization request.

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "OidcClient/Client/VelkOidcTask.h"
#include "OidcClient/Client/VelkOidcUtils.h"

namespace velk::oidc {
namespace {

using namespace testing;
using Discovered = platform::Result<VLKServiceConfiguration, VelkOidcError>;

class VelkOidcTaskTest : public EndpointTest {
protected:
    // Runs one download against the given issuer and returns its single result. The task is a
    // local variable that lives until the callback has run, since the function pumps the main
    // queue before it returns.
    Discovered discover(const std::string& issuer) {
        VelkOidcTask task(makeConfig(withChanges(requiredKeys(), {{"issuer", issuer}})),
                          std::make_shared<VelkOidcRestApi>());
        std::vector<Discovered> results;
        task.downloadServiceConfiguration([&](Discovered result) {
            EXPECT_TRUE(platform::MainQueue::isMainThread());
            results.push_back(std::move(result));
        });
        EXPECT_TRUE(results.empty()) << "reported after the call has returned";
        EXPECT_TRUE(runUntil([&] { return !results.empty(); }));
        // Gives a second, unwanted callback the chance to run before the results are counted.
        runLoop_->runPending();
        if (results.size() != 1) throw std::runtime_error("expected one callback");
        return std::move(results.front());
    }
};

TEST_F(VelkOidcTaskTest, ReadsARealProvidersDocument) {
    const OidcProvider provider;
    const auto found = discover(provider.issuer());
    ASSERT_TRUE(found) << found.error().description();
    const auto& configuration = found.value();
    EXPECT_EQ(configuration.issuer()->string(), provider.issuer());
    EXPECT_EQ(configuration.authorizationEndpoint()->string(), provider.issuer() + "/auth");
    EXPECT_EQ(configuration.tokenEndpoint().string(), provider.issuer() + "/token");
    EXPECT_EQ(configuration.discoveryDocument()->jwksURL()->string(), provider.issuer() + "/jwks");
}

TEST_F(VelkOidcTaskTest, TheIssuerAndTheSuffixAreJoinedAsTheyAre) {
    route("/.well-known/openid-configuration", {{"json", discoveryDocument()}});
    // The issuer ends in a slash and the suffix begins with one. Nothing is normalised, so the
    // request target starts with two slashes, as the last check shows.
    const auto found = discover(base_ + "/");
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found.value().tokenEndpoint().string(), base_ + "/token");
    const auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["target"], "//.well-known/openid-configuration");
}

TEST_F(VelkOidcTaskTest, FailuresSayWhatWentWrong) {
    Json incomplete = discoveryDocument();
    incomplete.erase("jwks_uri");
    // An answer that arrives but cannot be used is a parseFailure, whether it is incomplete, of
    // the wrong shape or not JSON at all. An HTTP failure is reported as api.
    const struct {
        const char* name;
        std::optional<Json> answer;
        VelkOidcError::Kind expected;
    } cases[] = {
        {"missing required member", Json{{"json", incomplete}}, VelkOidcError::Kind::parseFailure},
        {"a list", Json{{"json", Json::array({discoveryDocument()})}}, VelkOidcError::Kind::parseFailure},
        {"not JSON", Json{{"text", "<html>"}}, VelkOidcError::Kind::parseFailure},
        {"not found", std::nullopt, VelkOidcError::Kind::api},
    };
    for (const auto& row : cases) {
        // Without this the last row, which sets no route, would still be served the answer of the
        // row before it and would never see a "not found".
        std::filesystem::remove(folder_ / "routes.json");
        if (row.answer) route("/.well-known/openid-configuration", *row.answer);
        const auto found = discover(base_);
        ASSERT_FALSE(found) << row.name;
        EXPECT_EQ(found.error().kind(), row.expected) << row.name;
    }
}

TEST(VelkOidcUtilsTest, OpenidIsAlwaysRequested) {
    using Scopes = std::vector<std::string>;
    // The text is split at every single space and empty parts are kept, so " openid  x" gives "",
    // "openid", "" and "x". The comparison is case-sensitive: "OpenID" does not count, and
    // "openid" is appended with a warning. Absent text gives an empty list with nothing added,
    // unlike empty text, which gives one empty scope followed by "openid".
    const struct {
        std::optional<std::string> text;
        Scopes expected;
        bool warned;
    } cases[] = {
        {"openid profile", {"openid", "profile"}, false}, {"profile email", {"profile", "email", "openid"}, true},
        {"OpenID", {"OpenID", "openid"}, true},           {"", {"", "openid"}, true},
        {" openid  x", {"", "openid", "", "x"}, false},   {std::nullopt, {}, false},
    };
    for (const auto& row : cases) {
        // A new recorder for each row keeps the warning of one row out of the check of the next.
        const quarnel::testsupport::SystemLogRecorder log;
        EXPECT_EQ(VelkOidcUtils::scopes(row.text), row.expected) << row.text.value_or("(none)");
        const auto lines = log.messages();
        if (row.warned) {
            EXPECT_EQ(lines, Scopes{"WARNING: openID scope was not included. Adding 'openid' to request scopes."});
        } else {
            EXPECT_TRUE(lines.empty()) << row.text.value_or("(none)");
        }
    }
}

}  // namespace
}  // namespace velk::oidc
