/*
 * Checks how ContextUtil::org gets from an enrollment to an org record by way of the account
 * lookup. Both collaborators are fakes over maps, and the storage fake counts its reads, so a test
 * can tell a search that ended at the missing account from one that reached the storage and found
 * nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Manager/ContextUtil.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"

namespace quarnel {
namespace {

// Org records by identifier, counting the reads.
class FakeOrgStorage : public OrgStorageProtocol {
public:
    explicit FakeOrgStorage(std::map<std::string, Org>* records, int* reads) : records_(records), reads_(reads) {}
    void storeOrg(const std::string& orgId, const Org& org, const Context*) override { (*records_)[orgId] = org; }
    void deleteOrg(const std::string& orgId) override { records_->erase(orgId); }
    std::optional<Org> getOrg(const std::string& orgId) override {
        // Counted before the search, so a miss is a read too: an unknown user leaves the count at
        // 0, while user-2, whose org has no record, raises it to 1.
        ++*reads_;
        const auto found = records_->find(orgId);
        return found == records_->end() ? std::nullopt : std::optional<Org>(found->second);
    }
    void updateUVSetting(const std::string&, const std::optional<velk::sdk::UserVerificationPolicySetting>&) override {}

private:
    // Neither pointer is owned. They lead to the fixture's map and counter, which a test fills and
    // reads directly.
    std::map<std::string, Org>* records_;
    int* reads_;
};

// The accounts the enrollment manager would join: user id to org id, for users whose records both exist.
class FakeAccountLookup : public EnrollmentAccountLookupProtocol {
public:
    explicit FakeAccountLookup(std::map<std::string, std::string> accounts) : accounts_(std::move(accounts)) {}
    std::optional<std::string> accountOrgId(
        const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) override {
        const auto found = accounts_.find(enrollment.userId());
        return found == accounts_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::map<std::string, std::string> accounts_;
};

class ContextUtilTests : public ::testing::Test {
protected:
    std::shared_ptr<velk::sdk::AuthenticatorEnrollment> enrollment(const std::string& userId) {
        return std::make_shared<velk::sdk::AuthenticatorEnrollment>(
            velk::sdk::Organization{"org-1", *platform::Url::parse("https://org.example.com")},
            velk::sdk::User{userId, "u"}, "enrollment-" + userId, "device", std::nullopt, platform::Date(0),
            velk::sdk::AuthenticatorEnrollment::Factors{}, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Builds a new enrollment for each call, so equal answers cannot come from something kept in
    // the enrollment object.
    std::optional<Org> orgOf(const std::string& userId) { return ContextUtil::org(*enrollment(userId), accounts, orgs); }

    // Declared with the counter ahead of orgs, which is given the addresses of both.
    std::map<std::string, Org> orgRecords;
    int orgReads = 0;
    FakeAccountLookup accounts{{{"user-1", "org-1"}, {"user-2", "org-gone"}}};
    FakeOrgStorage orgs{&orgRecords, &orgReads};
};

TEST_F(ContextUtilTests, findsTheOrgRecordOfTheEnrollmentsAccountAfreshEachCall) {
    Org org;
    org.orgId = "org-1";
    org.orgHost = "https://org.example.com";
    orgRecords["org-1"] = org;
    const auto first = orgOf("user-1");
    const auto second = orgOf("user-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->orgId, "org-1");
    EXPECT_EQ(first, second);
    // Equal results would also fit a remembered record; two reads for two calls rule that out.
    EXPECT_EQ(orgReads, 2);
}

TEST_F(ContextUtilTests, missingRecordsGiveNoOrg) {
    EXPECT_EQ(orgOf("user-unknown"), std::nullopt);  // no account
    EXPECT_EQ(orgReads, 0);
    EXPECT_EQ(orgOf("user-2"), std::nullopt);  // the account's org record is gone
    EXPECT_EQ(orgReads, 1);
}

}  // namespace
}  // namespace quarnel
