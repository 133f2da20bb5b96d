// Push payloads and the challenge made of them: which payloads parse, what a challenge shows, when it has
// expired, and how a notification (or the user's response to it) becomes a challenge for a stored enrollment.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ManualClock.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Managers/_VelkAuthenticatorsManager.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkDeviceSDK/Tests/Push/PushTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Kind = DeviceAuthenticatorError::Kind;

// Builds challenges straight from claims, without a manager or a stored enrollment. The logger,
// crypto and other collaborators come from the base fixture, so the log entries of a whole test
// end up in one recorder.
class PushChallengeTest : public ChallengeTransactionTest {
protected:
    // Takes the claims the whole way: into a token, into a payload, through parse, and then into a
    // challenge with the context read back from that token. A context that cannot be read becomes
    // a null Json instead of stopping the helper. The leeway is 0, and the token and the challenge
    // get the same clock. A payload that parse refuses makes this throw.
    std::shared_ptr<PushChallenge> challengeOf(const Json& claims,
                                               std::shared_ptr<const platform::Clock> clock = nullptr) {
        auto token = PushChallenge::parse(pushPayload(unsignedPushChallenge(claims)), 0, true, kGroupA, logger_, clock);
        return std::make_shared<PushChallenge>(token, PushChallenge::challengeContextOf(*token).value_or(Json()),
                                               storage_, config_, crypto_, signals_, api_, logger_, 0, clock);
    }

    // Matches the whole message and ignores level and event name. It sees everything since the
    // last clear(), so a loop over rows has to clear the logger first.
    bool logged(const std::string& message) const {
        for (const auto& entry : logger_->entries()) {
            if (entry.message == message) return true;
        }
        return false;
    }

    // Separate from storage_, which the challenges built here receive. The notification fixture
    // below fills this one and gives it to its manager.
    std::shared_ptr<PushStorage> pushStorage_ = std::make_shared<PushStorage>();
    // Keeps the verify requests it is asked to make, which lets a test prove that none was made.
    std::shared_ptr<RecordingVerifyAPI> api_ = std::make_shared<RecordingVerifyAPI>(logger_);
};

// The version is compared with its letter case, and a plain key whose value is no text counts as
// missing. In the row with numbers, payloadVersion 1 and challenge 7 are passed over, and the
// prefixed KPZv1 and token are used instead.
TEST_F(PushChallengeTest, PayloadsParseFromThePlainOrThePrefixedKeysAndNeedVersionKPZv1AndAToken) {
    // One valid token serves all rows, so a refusal can come only from the keys and values around
    // it.
    const std::string token = unsignedPushChallenge(pushChallengeClaims());
    struct Row {
        const char* name;
        platform::ValueDictionary payload;
        std::optional<std::string> errorLog;  // none: the payload parses
    };
    const std::vector<Row> rows = {
        {"plain keys", {{"payloadVersion", "KPZv1"}, {"challenge", token}}, std::nullopt},
        {"prefixed keys", {{"velk.payloadVersion", "KPZv1"}, {"velk.challenge", token}}, std::nullopt},
        {"a number falls back to the prefixed text",
         {{"payloadVersion", 1}, {"velk.payloadVersion", "KPZv1"}, {"challenge", 7}, {"velk.challenge", token}},
         std::nullopt},
        {"other letter case",
         {{"payloadVersion", "kpzv1"}, {"challenge", token}},
         "Push notification has unsupported payload version"},
        {"no version", {{"challenge", token}}, "Push notification has unsupported payload version"},
        {"no token", {{"payloadVersion", "KPZv1"}}, "Failed to parse push challenge"},
        {"a token that is no text", {{"payloadVersion", "KPZv1"}, {"challenge", 3}}, "Failed to parse push challenge"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Two pairs of rows expect the same message. Without this, the entry left by "other letter
        // case" would satisfy the check for "no version" even if that row logged nothing.
        logger_->clear();
        try {
            const auto parsed = PushChallenge::parse(row.payload, 0, true, kGroupA, logger_);
            // Reached only when parse did not throw, so a row that should have been refused fails
            // here.
            EXPECT_FALSE(row.errorLog);
            EXPECT_EQ(parsed->transactionId(), "ftx-42");
            EXPECT_EQ(parsed->jwtType(), "velk-pushbind+jwt");
        } catch (const DeviceAuthenticatorError& error) {
            // Guards the dereference of errorLog below, and prints the error if a good payload was
            // refused.
            ASSERT_TRUE(row.errorLog) << error.debugDescription();
            EXPECT_EQ(error.kind(), Kind::pushNotRecognized);
            EXPECT_TRUE(logged(*row.errorLog));
        }
    }
}

// The version and keys are right here, so only the token's type is at fault. The SecurityError
// leaves parse as it is, not turned into pushNotRecognized, so a caller of parse has to expect
// both error types.
TEST_F(PushChallengeTest, ATokenOfAnotherTypeIsRefusedWithTheTokensOwnError) {
    const auto payload = pushPayload(unsignedPushChallenge(pushChallengeClaims(), "velk-devicebind+jwt"));
    EXPECT_THROW(PushChallenge::parse(payload, 0, true, kGroupA, logger_), SecurityError);
}

TEST_F(PushChallengeTest, TheChallengeShowsWhatItsTokenAndContextSay) {
    struct Row {
        Json context;
        TransactionType type;
    };
    // Only the exact text "CIBA" selects CIBA. An empty context, lower case letters and a number
    // all fall back to LOGIN without an error.
    const std::vector<Row> rows = {
        {Json::object(), TransactionType::LOGIN},
        {Json{{"transactionType", "CIBA"}}, TransactionType::CIBA},
        {Json{{"transactionType", "ciba"}}, TransactionType::LOGIN},
        {Json{{"transactionType", "LOGIN"}}, TransactionType::LOGIN},
        {Json{{"transactionType", 2}}, TransactionType::LOGIN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.context.dump());
        auto claims = pushChallengeClaims();
        claims["challengeContext"] = row.context;
        EXPECT_EQ(challengeOf(claims)->transactionType().rawValue(), row.type.rawValue());
    }

    // Every value set here differs from a missing one, so each getter below has to find its own
    // claim or context member.
    auto claims = pushChallengeClaims();
    claims["appInstanceName"] = "Payroll";
    claims["challengeContext"] = Json{{"clientOS", "Debian"},
                                      {"clientLocation", "Lyon, France"},
                                      {"bindingMessage", "Code 42"},
                                      {"transactionType", "CIBA"}};
    const auto challenge = challengeOf(claims);
    EXPECT_EQ(challenge->originURL()->string(), kOrgURL);
    EXPECT_EQ(challenge->transactionId(), "ftx-42");
    // The transaction time is the iat claim, read as seconds since 1970.
    EXPECT_EQ(challenge->transactionTime().timeIntervalSince1970(), claims["iat"].get<double>());
    EXPECT_EQ(challenge->appInstanceName(), "Payroll");
    EXPECT_EQ(challenge->clientOS(), "Debian");
    EXPECT_EQ(challenge->clientLocation(), "Lyon, France");
    EXPECT_EQ(challenge->cibaBindingMessage(), "Code 42");
    // A new challenge has neither an answer nor an enrollment; both are set on it afterwards.
    EXPECT_EQ(challenge->userResponse(), PushChallengeUserResponse::userNotResponded);
    EXPECT_FALSE(challenge->enrollment());

    // Starts again from fresh claims so that nothing of the first challenge remains. An issuer
    // that forms no URL and a clientOS of 11 leave their getters empty, and the challenge is still
    // made.
    claims = pushChallengeClaims();
    claims["iss"] = "acme tenant";  // forms no URL
    claims["challengeContext"] = Json{{"clientOS", 11}};
    const auto withoutOrigin = challengeOf(claims);
    EXPECT_FALSE(withoutOrigin->originURL());
    EXPECT_FALSE(withoutOrigin->clientOS());
}

// The bound itself still counts as valid. With a leeway of 30, a clock at exp + 30 gives now minus
// leeway equal to exp, which is not past it. At exp + 31 the difference is exp + 1, and the
// challenge has expired.
TEST_F(PushChallengeTest, AChallengeExpiresOnlyOnceNowMinusTheLeewayIsPastItsExpiry) {
    auto claims = pushChallengeClaims();
    const std::int64_t exp = claims["exp"];
    constexpr std::int64_t leeway = 30;
    for (const std::int64_t secondsPast : {0, 1}) {
        SCOPED_TRACE(secondsPast);
        // The token and the challenge share this clock, so both see the same moment. Parsing
        // succeeds even in the expired row; the expiry comes out only when the challenge is
        // resolved.
        auto clock = std::make_shared<quarnel::testsupport::ManualClock>(
            platform::Date(static_cast<double>(exp + leeway + secondsPast)));
        auto token =
            PushChallenge::parse(pushPayload(unsignedPushChallenge(claims)), leeway, true, kGroupA, logger_, clock);
        auto challenge = std::make_shared<PushChallenge>(token, Json::object(), storage_, config_, crypto_, signals_,
                                                         api_, logger_, leeway, clock);
        CallRecorder<std::optional<DeviceAuthenticatorError>> completions;
        challenge->resolve(nullptr, completions.callback());
        // There is no wait before this, so in both rows the completion has to come before resolve
        // returns.
        ASSERT_EQ(completions.count(), 1u);
        const auto error = std::get<0>(completions.first());
        ASSERT_TRUE(error);
        if (secondsPast == 0) {
            // Not expired: the transaction runs, and stops at the missing enrollment.
            EXPECT_EQ(error->kind(), Kind::internalError);
            EXPECT_EQ(error->message(), "Invalid enrollment object");
        } else {
            EXPECT_EQ(error->kind(), Kind::securityError);
            EXPECT_NE(error->debugDescription().find("Push challenge expired"), std::string::npos)
                << error->debugDescription();
        }
    }
    // Neither the missing enrollment nor the expiry may let a verify request go out.
    EXPECT_TRUE(api_->requests().empty());
}

// --- Notifications ------------------------------------------------------------------------------------------------

class PushNotificationTest : public PushChallengeTest {
protected:
    // Stores one enrollment with a single push method, under the id that the default claims name.
    // The manager gets the fixture's own logger, so logged() also sees what the manager writes.
    PushNotificationTest() {
        pushStorage_->storeEnrollment(makeEnrollment(crypto_, {pushMethod(crypto_, "pop-push")}, kPushEnrollmentId));
        manager_ = std::make_shared<_VelkAuthenticatorsManager>(
            config_, pushStorage_, crypto_, api_, std::make_shared<VelkJWKGenerator>(logger_),
            std::make_shared<VelkJWTGenerator>(logger_, std::make_shared<JSONEncoder>()), logger_);
    }

    // Copies a payload with text keys into userInfo, whose keys are values themselves. That is
    // what lets a test add a key that is no text.
    static platform::Notification notificationOf(const Json& claims) {
        platform::Notification notification{"request-1", {}};
        for (const auto& [key, value] : pushPayload(unsignedPushChallenge(claims))) {
            notification.userInfo.emplace_back(platform::Value(key), value);
        }
        return notification;
    }

    std::shared_ptr<_VelkAuthenticatorsManager> manager_;
};

// The manager finds the enrollment through the claims and attaches it. A bare notification carries
// no action, so the user's answer stays open.
TEST_F(PushNotificationTest, ANotificationForAStoredEnrollmentBecomesItsChallenge) {
    const auto challenge = manager_->parse(notificationOf(pushChallengeClaims()), 0);
    ASSERT_TRUE(challenge->enrollment());
    EXPECT_EQ(challenge->enrollment()->enrollmentId(), kPushEnrollmentId);
    EXPECT_EQ(challenge->userResponse(), PushChallengeUserResponse::userNotResponded);
}

// Each row spoils one thing in an otherwise good notification, so the kind of error can be put
// down to that one thing. An empty message in a row means that the message is not compared.
TEST_F(PushNotificationTest, NotificationsThatAreNoPushForAStoredEnrollmentAreRefused) {
    struct Row {
        const char* name;
        platform::Notification notification;
        Kind kind;
        std::string message;
    };
    // The payload keys are all still there and valid; one extra key that is no text is enough to
    // have the whole notification refused.
    auto withNumberKey = notificationOf(pushChallengeClaims());
    withNumberKey.userInfo.emplace_back(platform::Value(7), platform::Value("seven"));
    auto withoutEnrollmentId = pushChallengeClaims();
    withoutEnrollmentId.erase("authenticatorEnrollmentId");
    auto textContext = pushChallengeClaims();
    textContext["challengeContext"] = "LOGIN";
    auto withoutContext = pushChallengeClaims();
    withoutContext.erase("challengeContext");
    // Written out by hand because notificationOf has no way to choose another token type.
    platform::Notification deviceToken{
        "request-1",
        {{"payloadVersion", "KPZv1"},
         {"challenge", unsignedPushChallenge(pushChallengeClaims(), "velk-devicebind+jwt")}}};
    // The claims are well formed and only the id is unknown, so this gets past the "Bad challenge"
    // checks and fails at the lookup.
    auto otherEnrollment = pushChallengeClaims();
    otherEnrollment["authenticatorEnrollmentId"] = "aen-unknown";
    const std::vector<Row> rows = {
        {"a key that is no text", withNumberKey, Kind::pushNotRecognized, ""},
        {"a token of another type", deviceToken, Kind::securityError, ""},
        {"no authenticatorEnrollmentId", notificationOf(withoutEnrollmentId), Kind::internalError, "Bad challenge"},
        {"a context that is no object", notificationOf(textContext), Kind::internalError, "Bad challenge"},
        {"no context", notificationOf(withoutContext), Kind::internalError, "Bad challenge"},
        {"an enrollment that is not stored", notificationOf(otherEnrollment), Kind::accountNotFoundForChallenge, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        logger_->clear();
        try {
            manager_->parse(row.notification, 0);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "parsed";
        } catch (const DeviceAuthenticatorError& error) {
            // For the token of another type, parse on PushChallenge throws a SecurityError, but
            // the manager's caller gets a DeviceAuthenticatorError of kind securityError. This
            // catch would not take the former.
            EXPECT_EQ(error.kind(), row.kind) << error.debugDescription();
            if (!row.message.empty()) {
                EXPECT_EQ(error.message(), row.message);
            }
            if (row.kind == Kind::pushNotRecognized) {
                EXPECT_TRUE(logged("Failed to parse push notification"));
            }
            if (row.kind == Kind::accountNotFoundForChallenge) {
                // The challenge was made before the lookup failed and travels in the error, so a
                // caller can still tell which transaction had no account here.
                const auto challenge = std::dynamic_pointer_cast<PushChallenge>(error.challenge());
                ASSERT_TRUE(challenge);
                EXPECT_EQ(challenge->transactionId(), "ftx-42");
            }
        }
    }
}

TEST_F(PushNotificationTest, TheResponsesActionSetsTheUsersAnswerOnlyWhenItIsExactlyApproveOrDeny) {
    // The comparison is exact: "approve_button" in lower case is no approval. The last row is the
    // action the system reports when the user opens the notification itself, and it must not count
    // as an answer either.
    const std::vector<std::pair<std::string, PushChallengeUserResponse>> rows = {
        {"APPROVE_BUTTON", PushChallengeUserResponse::userApproved},
        {"DENY_BUTTON", PushChallengeUserResponse::userDenied},
        {"REVIEW_BUTTON", PushChallengeUserResponse::userNotResponded},
        {"approve_button", PushChallengeUserResponse::userNotResponded},
        {"com.apple.UNNotificationDefaultActionIdentifier", PushChallengeUserResponse::userNotResponded},
    };
    for (const auto& [action, expected] : rows) {
        SCOPED_TRACE(action);
        // An unknown action is no error. The challenge is still returned, with the question left
        // open for a later consent step.
        const auto challenge =
            manager_->parse(platform::NotificationResponse{notificationOf(pushChallengeClaims()), action}, 0);
        EXPECT_EQ(challenge->userResponse(), expected);
    }
}

// The notification is a good one, so the refusal can come only from the facade not having been set
// up.
TEST_F(PushNotificationTest, TheMainFacadeRefusesToParseBeforeSetUp) {
    VelkAuthenticator facade(std::make_shared<platform::NotificationCenter>());
    try {
        facade.pushChallenge(notificationOf(pushChallengeClaims()), 0);
        FAIL() << "parsed";
    } catch (const DeviceAuthenticatorError& error) {
        EXPECT_EQ(error.kind(), Kind::internalError);
        EXPECT_EQ(error.message(), VelkAuthenticator::kNotInitializedMessage);
    }
}

}  // namespace
}  // namespace velk::sdk
