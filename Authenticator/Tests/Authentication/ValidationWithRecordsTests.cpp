// The issuer check of a caller that found the matching account with its records: the org record found with it
// decides, and the store is not read again, not even for an account that came without one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Tests/Authentication/AuthenticationTestSupport.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;

TEST(AuthenticationManagerWithRecordsTest, TheOrgRecordFoundWithTheAccountDecidesTheIssuerWithoutAnotherRead) {
    struct Row {
        const char* name;
        bool withAccount;
        std::optional<Org> found;   // the org record found with the account
        std::optional<Org> stored;  // what the store holds for the account's org
        bool valid;
        bool tokenChecked;
        int storeReads;
    };
    const auto org = makeOrg("00o-org", "org.example.com");
    const auto elsewhere = makeOrg("00o-org", "elsewhere.example.com");
    const std::string issuer = "https://org.example.com";
    const std::vector<Row> rows = {
        {"found record names the issuer", true, org, elsewhere, true, true, 0},
        {"found record names another org", true, elsewhere, org, false, false, 0},
        {"account without its org record", true, std::nullopt, elsewhere, true, true, 0},
        {"no account", false, std::nullopt, elsewhere, true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IntakeFixture fixture;
        if (row.stored) fixture.orgs->storeOrg("00o-org", *row.stored, nullptr);
        AccountWithRecords matching;
        if (row.withAccount) matching = {makeAccount("u1", "jane", "jane@example.com"), row.found, makeUser("u1")};

        EXPECT_EQ(fixture.manager()->validateChallengeRequestWithRecords(issuer, "eyJ.challenge.sig", matching),
                  row.valid);
        const std::vector<std::pair<std::string, std::string>> asked = {{issuer, "eyJ.challenge.sig"}};
        EXPECT_EQ(*fixture.validated, row.tokenChecked ? asked : decltype(asked){});
        EXPECT_EQ(fixture.orgs->reads(), row.storeReads);
    }
}

}  // namespace
}  // namespace quarnel
