// The client's own HTTP calls against the Python endpoint: what a 2xx body gives, what other statuses give, the
// request-customization delegate and the User-Agent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "OidcClient/Client/VelkOidcRestApi.h"
#include "OidcClient/Client/VelkUserAgent.h"

namespace velk::oidc {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::Not;

// The two levels of optional in success keep apart "the success callback never ran" (outer empty)
// and "it ran without a JSON object" (inner empty).
struct Outcome {
    std::optional<std::optional<Json>> success;
    std::optional<VelkOidcError> error;
};

// Turns the callback pair of the HTTP calls into a returned Outcome, so that each test reads as a
// plain sequence: register routes, call, then look at the result and at the requests the endpoint
// received.
class VelkOidcRestApiTest : public EndpointTest {
protected:
    void SetUp() override {
        EndpointTest::SetUp();
        (void)makeConfig();  // installs the client's session
    }

    // Runs the call and pumps the main queue until exactly one callback has run there.
    Outcome call(
        const std::function<void(VelkOidcHttpApiProtocol::OnSuccess, VelkOidcHttpApiProtocol::OnError)>& send) {
        // The callbacks write to these locals by reference, so this frame has to stay alive until
        // the answer has come.
        Outcome outcome;
        int callbacks = 0;
        send(
            [&](std::optional<Json> object) {
                EXPECT_TRUE(platform::MainQueue::isMainThread());
                ++callbacks;
                // Fills the outer optional even when object is empty, so a 204 yields a success
                // that holds nullopt.
                outcome.success = std::move(object);
            },
            [&](VelkOidcError error) {
                EXPECT_TRUE(platform::MainQueue::isMainThread());
                ++callbacks;
                outcome.error = std::move(error);
            });
        EXPECT_EQ(callbacks, 0) << "results arrive after the call has returned";
        EXPECT_TRUE(runUntil([&] { return callbacks > 0; }));
        // Lets anything still queued run, so that a second callback would be counted and fail the
        // check below.
        runLoop_->runPending();
        EXPECT_EQ(callbacks, 1);
        return outcome;
    }

    Outcome get(const std::string& path) {
        return call(
            [&](auto onSuccess, auto onError) { api_->get(url(base_ + path), std::nullopt, onSuccess, onError); });
    }

    std::shared_ptr<VelkOidcRestApi> api_ = std::make_shared<VelkOidcRestApi>();
};

TEST_F(VelkOidcRestApiTest, SuccessCarriesOnlyAJsonObject) {
    route("/object", {{"json", {{"active", true}}}});
    route("/empty", {{"status", 204}});
    route("/array", {{"json", Json::array({1, 2})}});
    route("/text", {{"text", "not json"}});
    // An array such as [1, 2] is valid JSON but not an object, so it gives the same as an empty
    // body or plain text: success with nullopt, not an error.
    const struct {
        const char* path;
        std::optional<Json> expected;
    } cases[] = {
        {"/object", Json{{"active", true}}},
        {"/empty", std::nullopt},
        {"/array", std::nullopt},
        {"/text", std::nullopt},
    };
    for (const auto& row : cases) {
        const auto outcome = get(row.path);
        ASSERT_TRUE(outcome.success) << row.path << ": " << outcome.error->description();
        // Unwraps the outer optional only; the inner one is compared with the expected object or
        // nullopt.
        EXPECT_EQ(*outcome.success, row.expected) << row.path;
    }
}

TEST_F(VelkOidcRestApiTest, OtherStatusesAndTransportErrorsAreApiErrors) {
    route("/unauthorized", {{"status", 401}, {"json", {{"error", "invalid_token"}}}});
    const auto refused = get("/unauthorized");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), VelkOidcError::Kind::api);
    // The status does not become the code, and the "invalid_token" in the body is not used: the
    // description is the standard text for 401.
    EXPECT_EQ(refused.error->code(), VelkOidcError::kGeneralCode);
    EXPECT_EQ(refused.error->description(), platform::HttpResponse::localizedString(401));
    EXPECT_EQ(refused.error->underlyingError(), nullptr);

    // The client here is a temporary, destroyed at the end of the statement, before the main queue
    // is pumped for the answer. The test counts on nothing listening on loopback port 1.
    const auto unreachable = call([](auto onSuccess, auto onError) {
        VelkOidcRestApi().get(url("http://127.0.0.1:1/"), std::nullopt, onSuccess, onError);
    });
    ASSERT_TRUE(unreachable.error) << "the answer outlives the caller object and still arrives";
    ASSERT_TRUE(unreachable.error->underlyingError());
    // With a transport error the code and the text both come from the underlying error, unlike the
    // 401 above, which has none.
    EXPECT_EQ(unreachable.error->code(), unreachable.error->underlyingError()->code());
    EXPECT_EQ(unreachable.error->description(), unreachable.error->underlyingError()->description());
}

TEST_F(VelkOidcRestApiTest, TheDelegateMayChangeTheRequestAndSeesEveryAnswer) {
    route("/unauthorized", {{"status", 401}});
    route("/changed", {{"json", Json::object()}});
    const auto delegate = std::make_shared<RecordingDelegate>();
    api_->setRequestCustomizationDelegate(delegate);

    // Works on a copy of the request and returns it with a new address and one more header.
    delegate->change = [&](const platform::HttpRequest& request) {
        auto changed = request;
        changed.url = url(base_ + "/changed");
        changed.headers.set("X-Host", "added");
        return std::optional(changed);
    };
    // Succeeds although the route asked for answers 401, because the changed request goes to the
    // other route.
    EXPECT_TRUE(get("/unauthorized").success);
    // Without a change function the request goes out as it was made, while the delegate stays
    // installed and still records the 401.
    delegate->change = nullptr;
    EXPECT_TRUE(get("/unauthorized").error);

    EXPECT_EQ(delegate->statuses(), (std::vector<int>{200, 401}));
    const auto requests = takeRequests();
    // Exactly two, so the changed call did not also reach its original address.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/changed");
    // The endpoint reports headers as name and value pairs, so the match covers the whole pair and
    // not just the name.
    EXPECT_THAT(requests[0]["headers"].dump(), HasSubstr(R"(["X-Host","added"])"));
    EXPECT_EQ(requests[1]["path"], "/unauthorized");
    EXPECT_THAT(requests[1]["headers"].dump(), Not(HasSubstr("X-Host")));
}

TEST_F(VelkOidcRestApiTest, RequestsCarryTheUserAgentAndTheBodyTheyAreGiven) {
    route("/post", {{"json", Json::object()}});
    const platform::HttpHeaders given{{"User-Agent", "Host/1.0"}, {"Accept", "application/json"}};
    // The body holds é as the two UTF-8 bytes C3 A9, which must reach the endpoint unaltered.
    EXPECT_TRUE(call([&](auto onSuccess, auto onError) {
                    api_->post(url(base_ + "/post"), given, std::string("a=\xC3\xA9"), onSuccess, onError);
                }).success);
    EXPECT_TRUE(call([&](auto onSuccess, auto onError) {
                    api_->post(url(base_ + "/post"), std::nullopt, std::nullopt, onSuccess, onError);
                }).success);

    const auto requests = takeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["body"], "a=\xC3\xA9");
    // The expected pair is dumped by the same JSON library, so quoting and escaping agree with the
    // recorded headers. The caller's "Host/1.0" comes first, then a comma, a space and the
    // client's own value.
    EXPECT_THAT(requests[0]["headers"].dump(),
                HasSubstr(Json::array({"User-Agent", "Host/1.0, " + VelkUserAgent::userAgentHeaderValue()}).dump()))
        << "appended to the given field";
    // A POST given no body arrives with an empty one.
    EXPECT_EQ(requests[1]["body"], "");

    // Builds a request without sending it, to check what the endpoint cannot show: the 60-second
    // timeout, and a body left unset rather than set to an empty string.
    const auto made = VelkOidcHttpApiProtocol::makeRequest(url(base_), "GET", given, std::nullopt);
    EXPECT_EQ(made.timeoutInterval, std::chrono::seconds(60));
    EXPECT_EQ(made.headers.value("Accept"), "application/json");
    EXPECT_FALSE(made.httpBody);
}

}  // namespace
}  // namespace velk::oidc
