/*
 * Checks OrgMetadataFetcher through its three asynchronous calls, each turned into a blocking
 * helper whose result is compared by error code, with the log compared alongside. The fixture
 * tests send real HTTP requests to one FakeOrgDocuments shared by the suite, so a case must set
 * its document before it fetches. The later plain tests use ScriptedHttpClient instead, because
 * they need answers for several hosts or a response with no body at all. Expected log lines are
 * compared as whole lists, so an extra line fails a case just as a missing one does.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Tests/Network/NetworkTestSupport.h"
#include "Authenticator/Tests/Support/FakeOrgDocuments.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/SuiteResource.h"

namespace quarnel {
namespace {

using quarnel::testing::awaitResult;
using quarnel::testing::FakeOrgDocuments;
using quarnel::testing::ScriptedHttpClient;
using velk::logger::VelkLoggerLogLevel;
using Code = OrgMetadataFetcherError::Code;
using Lines = std::vector<std::pair<VelkLoggerLogLevel, std::string>>;
using Json = nlohmann::json;

constexpr auto kError = VelkLoggerLogLevel::error;
constexpr auto kInfo = VelkLoggerLogLevel::info;

// Blocks until the completion runs. awaitResult throws after 30 seconds, so a completion that
// never comes fails the test instead of hanging it. Capturing by reference works because the start
// lambda runs before awaitResult returns.
OrgMetadataFetcherProtocol::OrgMetadataResult fetchOrgMetadata(OrgMetadataFetcher& fetcher, const platform::Url& org) {
    return awaitResult<OrgMetadataFetcherProtocol::OrgMetadataResult>(
        [&](auto completion) { fetcher.fetchOrgMetadata(org, std::move(completion)); });
}

OrgMetadataFetcherProtocol::QNConfigurationsResult fetchConfigurations(OrgMetadataFetcher& fetcher,
                                                                       const platform::Url& org) {
    return awaitResult<OrgMetadataFetcherProtocol::QNConfigurationsResult>(
        [&](auto completion) { fetcher.fetchOrgQNConfigurations(org, std::move(completion)); });
}

// Builds one account per host, in the given order and with repeats kept. The accounts differ in
// nothing but the host, so whatever the search skips or merges can only come from that value.
OrgMetadataFetcherProtocol::QNConfigurationsResult fetchFirstAvailable(OrgMetadataFetcher& fetcher,
                                                                       const std::vector<std::string>& hosts) {
    std::vector<std::shared_ptr<VelkAccount>> accounts;
    for (const auto& host : hosts) {
        // The host goes in as raw text, which lets cases pass a bare host, a full URL or blanks.
        accounts.push_back(std::make_shared<VelkAccount>("user", "user@example.com", "user@example.com", false, "org",
                                                         host, Image(), platform::Bytes(), std::nullopt, false));
    }
    return awaitResult<OrgMetadataFetcherProtocol::QNConfigurationsResult>(
        [&](auto completion) { fetcher.fetchFirstAvailableOrgQNConfigurations(accounts, std::move(completion)); });
}

// Turns a result into something comparable with a case's expected field: no value means success.
// The domain check is an EXPECT, so a wrong domain is reported and the code is still returned for
// the caller's comparison.
std::optional<Code> failureOf(const auto& result) {
    if (result.isSuccess()) return std::nullopt;
    EXPECT_EQ(result.error().domain(), OrgMetadataFetcherError::kDomain);
    return result.error().kind();
}

// The first MACOS entry lacks isPreset and carries an unknown member, the second lacks isLatest,
// so one document covers both absent flags and a member to be ignored. Json::array() is spelled
// out because empty braces would not produce an array.
const Json kConfigurations = {
    {"platformVersionsInfo",
     {{"MACOS",
       {{{"osVersion", "14.4.1"}, {"displayName", "macOS Sonoma"}, {"isLatest", true}, {"extra", 1}},
        {{"osVersion", "13.6.6"}, {"displayName", "macOS Ventura"}, {"isPreset", false}}}},
      {"WINDOWS", Json::array()}}}};

// A document the fake org serves, and what the fetcher makes of it.
struct DocumentCase {
    std::string name;
    int status;
    Json document;
    // No value means the fetch must succeed.
    std::optional<Code> expected;
    // The complete log expected from the fetcher. An empty list demands silence, and an error line
    // here does not by itself imply a failed fetch.
    Lines logged;
};

// The fetcher over the application's client, against the fake org's documents; the fetcher's own log apart from
// the client's "API" lines.
class OrgMetadataFetcherTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { org_.reset(); }
    void SetUp() override {
        // Called for its effect, not its value: the fake org has to be up before the session below
        // is created, or the session would not accept its certificate.
        org_.get();
        // A session made now trusts the fake org's authority.
        fetcher_ = std::make_shared<OrgMetadataFetcher>(
            std::make_shared<VelkHttpClientWrapper>(
                platform::HttpSession::create(), std::make_shared<velk::logger::testing::RecordingLogger>(), "Tests/1"),
            logger_);
    }

    // Joins without adding a separator, because the result must equal the URL text in the
    // fetcher's log messages character for character.
    std::string documentURL(const std::string& path) const { return org_->base() + path; }

    // Static, so documents set by one test are still served in the next.
    static inline quarnel::testsupport::SuiteResource<FakeOrgDocuments> org_{
        [] { return std::make_unique<FakeOrgDocuments>(); }};
    // GoogleTest builds a new fixture object for each test, so each test starts with an empty log.
    // Within a test the log accumulates, and loops have to clear it between cases.
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<OrgMetadataFetcher> fetcher_;
};

// Here the body decides and the status does not: a 404 carrying an id and an organization link
// succeeds. The pipeline never causes a failure either. A missing one is logged as info and "idx"
// as an error, yet both fetches succeed, while "KPZ" passes silently in either letter case.
TEST_F(OrgMetadataFetcherTest, checksTheOrganizationDocumentWhateverItsStatus) {
    const std::string url = documentURL(quarnel::testing::kOrganizationDocumentPath);
    const Json links = {{"organization", {{"href", "https://acme.example"}}}};
    // The failing rows also pin the order of checks. "empty id", "empty _links" and "an empty
    // alternate" all lack a pipeline, yet they log only their own error, so the note about a
    // missing pipeline comes after those checks. Each failing row expects a single line because
    // the first failed check ends the fetch.
    const std::vector<DocumentCase> cases = {
        {"a kpz org", 200, {{"id", "00o1"}, {"pipeline", "KPZ"}, {"_links", links}}, std::nullopt, {}},
        {"404 with a document that passes",
         404,
         {{"id", "00o1"}, {"_links", links}},
         std::nullopt,
         {{kInfo, "pipeline version not found in " + url + ". Assuming to be latest."}}},
        {"another pipeline",
         200,
         {{"id", "00o1"}, {"pipeline", "idx"}, {"_links", links}},
         std::nullopt,
         {{kError, "pipeline version is not kpz in " + url + ". Value is : idx"}}},
        {"an empty alternates list",
         200,
         {{"id", "00o1"}, {"pipeline", "kpz"}, {"_links", links}, {"alternates", Json::array()}},
         std::nullopt,
         {}},
        {"empty id",
         200,
         {{"id", ""}, {"_links", links}},
         Code::requiredValueNotFound,
         {{kError, "id entry not found in " + url}}},
        {"no _links",
         200,
         {{"id", "00o1"}, {"pipeline", "kpz"}},
         Code::requiredValueNotFound,
         {{kError, "_links entry not found in " + url}}},
        {"empty _links",
         200,
         {{"id", "00o1"}, {"_links", Json::object()}},
         Code::requiredValueNotFound,
         {{kError, "organization or href entry not found in " + url}}},
        {"an empty organization href",
         200,
         {{"id", "00o1"}, {"_links", {{"organization", {{"href", ""}}}}}},
         Code::requiredValueNotFound,
         {{kError, "organization or href entry not found in " + url}}},
        {"an empty alternate",
         200,
         {{"id", "00o1"},
          {"_links", {{"organization", {{"href", "https://acme.example"}}}, {"alternate", Json::object()}}}},
         Code::requiredValueNotFound,
         {{kError, "could not retrieve vanity URL"}}},
        {"an invalid second alternate",
         200,
         {{"id", "00o1"},
          {"pipeline", "kpz"},
          {"_links", links},
          {"alternates", {{{"href", "https://a.acme.example"}}, Json::object()}}},
         Code::requiredValueNotFound,
         {{kError, "Found invalid alternate URL entry "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger_->clear();
        org_->setDocument(quarnel::testing::kOrganizationDocumentPath, c.status, c.document);
        const auto result = fetchOrgMetadata(*fetcher_, org_->baseURL());
        EXPECT_EQ(failureOf(result), c.expected);
        // Reading the value is only meaningful on success; a failure has already been compared
        // above.
        if (result.isSuccess()) {
            EXPECT_EQ(result.value().id, "00o1");
        }
        EXPECT_EQ(quarnel::testing::lines(*logger_), c.logged);
        // Checks where each line claims to come from. Rows that expect no log lines pass through
        // here without a check.
        for (const auto& entry : logger_->entries()) {
            EXPECT_EQ(entry.eventName, "Org Metadata");
            EXPECT_EQ(entry.funcName, "fetchOrgMetadata(orgURL:)");
            EXPECT_FALSE(entry.properties);
        }
    }
}

// Separates a body that arrives but cannot be decoded from one that cannot be read. The 404 row
// fails for its missing id, not its status, as the previous test's passing 404 shows. The 2 MiB
// body, 2 * 1024 * 1024 = 2,097,152 bytes, must give apiError with nothing in the fetcher's own
// log.
TEST_F(OrgMetadataFetcherTest, aDocumentThatDoesNotDecodeIsInvalidJSONAndAnUnreadableOneAnAPIError) {
    struct Case {
        std::string name;
        // Sets up the response when the case runs, not when the table is built; otherwise the last
        // row's document would be served to every case. The lambdas capture nothing because org_
        // is static.
        std::function<void()> serve;
        Code expected;
        std::size_t errorLines;
    };
    const std::vector<Case> cases = {
        {"404 without id",
         [] {
             org_->setDocument(quarnel::testing::kOrganizationDocumentPath, 404, {{"errorCode", "E0000007"}});
         },
         Code::invalidJSONResponse, 1},
        {"not JSON", [] { org_->setTextDocument(quarnel::testing::kOrganizationDocumentPath, 200, "<html></html>"); },
         Code::invalidJSONResponse, 1},
        {"2 MiB", [] { org_->setSizedDocument(quarnel::testing::kOrganizationDocumentPath, 200, 2 * 1024 * 1024); },
         Code::apiError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger_->clear();
        c.serve();
        EXPECT_EQ(failureOf(fetchOrgMetadata(*fetcher_, org_->baseURL())), c.expected);
        EXPECT_EQ(logger_->entries(kError).size(), c.errorLines);
        // Together with the check above, this rules out lines of any other level.
        EXPECT_EQ(logger_->count(), c.errorLines);
    }
}

// Unlike the organization document, this one is judged by status first: the 500 row serves a
// perfectly valid document and still fails. 401 has its own code, which the search over several
// orgs depends on. With a 200, a single entry without displayName rejects the whole document.
TEST_F(OrgMetadataFetcherTest, readsTheConfigurationDocumentOnlyFromA200) {
    const std::string url = documentURL(quarnel::testing::kConfigurationDocumentPath);
    const std::vector<DocumentCase> cases = {
        {"200", 200, kConfigurations, std::nullopt, {}},
        {"401",
         401,
         {{"errorCode", "E0000011"}},
         Code::Unauthorized,
         {{kError, "Call to " + url + " failed with error 401"}}},
        {"500", 500, kConfigurations, Code::apiError, {{kError, "Call to " + url + " failed with error 500"}}},
        {"200 without platformVersionsInfo",
         200,
         {{"platformVersions", Json::object()}},
         Code::requiredValueNotFound,
         {{kError, "Failed to deserialize the response from " + url}}},
        {"200 with an entry without displayName",
         200,
         {{"platformVersionsInfo", {{"MACOS", {{{"osVersion", "14.4.1"}}}}}}},
         Code::requiredValueNotFound,
         {{kError, "Failed to deserialize the response from " + url}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logger_->clear();
        org_->setDocument(quarnel::testing::kConfigurationDocumentPath, c.status, c.document);
        const auto result = fetchConfigurations(*fetcher_, org_->baseURL());
        EXPECT_EQ(failureOf(result), c.expected);
        EXPECT_EQ(quarnel::testing::lines(*logger_), c.logged);
        if (result.isSuccess()) {
            const auto& versions = result.value().platformVersionsInfo.macOSVersions;
            // Has to be an ASSERT, since the next lines index the vector. It leaves the whole test
            // function, so the remaining cases are skipped too.
            ASSERT_EQ(versions.size(), 2u);
            // The absent isPreset must stay empty instead of turning into false, which the second
            // entry, with an explicit false, tells apart.
            EXPECT_EQ(versions[0], (OSVersionInfo{"14.4.1", "macOS Sonoma", std::nullopt, true}));
            EXPECT_EQ(versions[1], (OSVersionInfo{"13.6.6", "macOS Ventura", false, std::nullopt}));
        }
    }

    // The last case above logged an error, which would otherwise show up in the comparison below.
    logger_->clear();
    // Nothing listens on the port, so the request fails without any HTTP status to judge.
    const auto unreachable =
        *platform::Url::parse("https://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()));
    EXPECT_EQ(failureOf(fetchConfigurations(*fetcher_, unreachable)), Code::apiError);
    // The result says apiError, while the log keeps the client's underlying error. The text is
    // compared exactly, including the typographic apostrophe in "couldn’t".
    EXPECT_EQ(quarnel::testing::lines(*logger_),
              (Lines{{kError, "Error when invoking " + unreachable.string() +
                                  "/.well-known/qn-configurations: The operation couldn’t be completed. (HttpError "
                                  "error 0.)"}}));
}

// The scripted status is 401, which with a body would make the configuration fetch return
// Unauthorized. Getting invalidJSONResponse from it instead proves that the body is checked first.
TEST(OrgMetadataFetcherBodyTest, aResponseWithoutABodyFailsBeforeItsStatusIsLookedAt) {
    auto client = std::make_shared<ScriptedHttpClient>();
    // The client looks answers up by host alone, so this one entry serves both fetches below
    // despite their different paths.
    client->answer("org.example.test", {401, std::nullopt});
    auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
    auto fetcher = std::make_shared<OrgMetadataFetcher>(client, logger);
    const auto org = *platform::Url::parse("https://org.example.test");

    EXPECT_EQ(failureOf(fetchOrgMetadata(*fetcher, org)), Code::invalidJSONResponse);
    EXPECT_EQ(failureOf(fetchConfigurations(*fetcher, org)), Code::invalidJSONResponse);
    // The log is not cleared between the two fetches, so the list also fixes their order.
    EXPECT_EQ(quarnel::testing::lines(*logger),
              (Lines{{kError, "Response does not have a body"},
                     {kError,
                      "Response from https://org.example.test/.well-known/qn-configurations doesn't contain "
                      "any body"}}));
}

// The search reduces accounts to distinct hosts in order of first appearance and asks them one at
// a time. Only a 401 moves it to the next host; a success or any other error ends it, and five
// attempts are the most it makes.
TEST(FirstAvailableConfigurationsTest, triesDistinctOrgsInTurnAndMovesOnOnlyAfter401) {
    const std::string configurations = kConfigurations.dump();
    const std::string unauthorized = R"({"errorCode": "E0000011"})";
    struct Case {
        std::string name;
        std::vector<std::string> hosts;
        std::map<std::string, ScriptedHttpClient::Answer> answers;
        std::optional<Code> expected;
        // The exact URLs in the order asked, so a repeated, skipped or surplus request fails the
        // case even when the result is right.
        std::vector<std::string> requested;
        Lines logged;
    };
    const auto configURL = [](const std::string& host) { return "https://" + host + "/.well-known/qn-configurations"; };
    // Six hosts are one more than the limit: org1 to org5 are asked, org6 must not be, and the
    // search ends with maxFetchAttemptsReached.
    std::vector<std::string> six;
    std::map<std::string, ScriptedHttpClient::Answer> sixUnauthorized;
    for (int index = 1; index <= 6; ++index) {
        const std::string host = "org" + std::to_string(index) + ".example.test";
        six.push_back(host);
        sixUnauthorized[host] = {401, unauthorized};
    }
    // The count is of distinct hosts, not accounts: the accounts b, a, b make 2.
    const std::string exhausted =
        "All 2 unique org host URL(s) failed when attempting to fetch the latest OS version; "
        "aborting check...";
    // Some rows turn on what is not requested. After a 500 or an undecodable document from a, the
    // good answer waiting at b is never fetched. The undecodable one returns apiError although the
    // log names requiredValueNotFound. Asking b before a in "two orgs answering 401" shows that
    // hosts are not sorted. No accounts at all is invalidParameter without a log line, whereas
    // hosts that do not parse count as 0 orgs and give fetchAttemptsFailed.
    const std::vector<Case> cases = {
        {"three accounts of one org",
         {"acme.example.test", "https://ACME.example.test/", "http://acme.example.test/login"},
         {{"acme.example.test", {200, configurations}}},
         std::nullopt,
         {configURL("acme.example.test")},
         {}},
        {"six orgs answering 401",
         six,
         sixUnauthorized,
         Code::maxFetchAttemptsReached,
         {configURL(six[0]), configURL(six[1]), configURL(six[2]), configURL(six[3]), configURL(six[4])},
         {{kError, "Reached 5 attempts when fetching the latest OS version; aborting check..."}}},
        {"two orgs answering 401",
         {"b.example.test", "a.example.test", "b.example.test"},
         {{"a.example.test", {401, unauthorized}}, {"b.example.test", {401, unauthorized}}},
         Code::fetchAttemptsFailed,
         {configURL("b.example.test"), configURL("a.example.test")},
         {{kError, exhausted}}},
        {"a 401 then an org that answers",
         {"a.example.test", "b.example.test"},
         {{"a.example.test", {401, unauthorized}}, {"b.example.test", {200, configurations}}},
         std::nullopt,
         {configURL("a.example.test"), configURL("b.example.test")},
         {}},
        {"500 first",
         {"a.example.test", "b.example.test"},
         {{"a.example.test", {500, unauthorized}}, {"b.example.test", {200, configurations}}},
         Code::apiError,
         {configURL("a.example.test")},
         {{kError, "Encountered error apiError when fetching the latest OS version; aborting check..."}}},
        {"a document that does not decode",
         {"a.example.test", "b.example.test"},
         {{"a.example.test", {200, "{}"}}, {"b.example.test", {200, configurations}}},
         Code::apiError,
         {configURL("a.example.test")},
         {{kError, "Encountered error requiredValueNotFound when fetching the latest OS version; aborting check..."}}},
        {"no accounts", {}, {}, Code::invalidParameter, {}, {}},
        {"hosts that do not parse",
         {"", "   ", "https://"},
         {},
         Code::fetchAttemptsFailed,
         {},
         {{kError,
           "All 0 unique org host URL(s) failed when attempting to fetch the latest OS version; aborting "
           "check..."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case, because its list of requests only grows.
        auto client = std::make_shared<ScriptedHttpClient>();
        // The table must be complete before the fetch starts: the client's mutex covers the
        // request list, not the answers.
        for (const auto& [host, answer] : c.answers) client->answer(host, answer);
        auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
        auto fetcher = std::make_shared<OrgMetadataFetcher>(client, logger);

        const auto result = fetchFirstAvailable(*fetcher, c.hosts);
        EXPECT_EQ(failureOf(result), c.expected);
        EXPECT_EQ(client->requests(), c.requested);
        Lines searchLines;
        for (const auto& entry : logger->entries()) {
            // The single fetches inside the search log to the same logger, for instance an error
            // for each 401. Keeping one event name leaves the search's own lines, which is why a
            // 401 followed by a success can expect none.
            if (entry.eventName != "Device Signals") continue;
            EXPECT_EQ(entry.funcName, "fetchFirstAvailableOrgQNConfigurations(accounts:)");
            searchLines.emplace_back(entry.level, entry.message.value_or(""));
        }
        EXPECT_EQ(searchLines, c.logged);
    }
}

}  // namespace
}  // namespace quarnel
