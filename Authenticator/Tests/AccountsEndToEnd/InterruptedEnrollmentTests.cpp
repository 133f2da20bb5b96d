// An enrollment whose process is killed (SIGKILL) after the org answered and the device SDK stored its enrollment,
// before the application wrote its records: the next start makes the records from what the SDK kept, so the
// enrollment the org holds is an account the device shows.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Tests/Support/EnrolledHome.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel {
namespace {

using testing::EnrolledHome;
namespace fs = std::filesystem;

constexpr const char* kKilledMark = "the records were stored";

// Run by the test below in a process of its own, which the enrollment's test hook kills: enrols in a home and at
// an org of its own (the org's process ends with it).
TEST(InterruptedEnrollmentTest, DISABLED_enrolsUntilKilled) {
    auto enrolled = std::async(std::launch::async, [] { EnrolledHome home; });
    while (enrolled.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    enrolled.get();
    std::cout << kKilledMark << std::endl;
}

TEST(InterruptedEnrollmentTest, anEnrollmentKilledBeforeItsRecordsIsCompletedAtTheNextStart) {
    // The killed process leaves its home behind, under the folder it was given as TMPDIR.
    testsupport::TemporaryDirectory left("killed-enrollment");
    auto options =
        testsupport::CommandOptions(testsupport::ErrorOutput::merge).timingOutAfter(std::chrono::seconds(120));
    options.environment = {"TMPDIR=" + left.path().string(), "QUARNEL_TEST_KILL_BEFORE_ENROLLMENT_RECORDS=1"};
    const auto killed =
        testsupport::runCommand({fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=InterruptedEnrollmentTest.DISABLED_enrolsUntilKilled"},
                                options);
    ASSERT_EQ(killed.exitStatus, -1) << killed.output;
    ASSERT_EQ(killed.output.find(kKilledMark), std::string::npos) << killed.output;
    std::optional<fs::path> home;
    for (const auto& entry : fs::directory_iterator(left.path())) {
        if (entry.path().filename().string().starts_with("quarnel-home")) home = entry.path();
    }
    ASSERT_TRUE(home) << "the killed process made no home";

    // The next start, in that home: the application's stores and device SDK, and the launch's enrollment check.
    testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", (*home / "config").string());
    testsupport::ScopedEnvironment data("XDG_DATA_HOME", (*home / "data").string());
    testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", (*home / "runtime").string());
    const auto userDefaults = testing::makeApplicationUserDefaults();
    const auto orgs = testing::makeApplicationOrgStorage(userDefaults);
    const auto users = testing::makeApplicationUserStorage(userDefaults);
    const auto devicesSDK = testing::makeApplicationDevicesSDK(orgs, userDefaults);
    auto started = std::async(std::launch::async, [&] {
        if (const auto failed = devicesSDK->initializeSDK(Logger::shared()))
            ADD_FAILURE() << failed->debugDescription();
        const auto manager = std::make_shared<EnrollmentManager>(
            nullptr, nullptr, devicesSDK, std::make_shared<testing::ScriptedOidc>(),
            std::make_unique<testing::ScriptedLogo>(), std::make_shared<testing::ScriptedMetadata>(), orgs, users,
            EnrollmentManager::Shared{std::make_unique<VelkAuthenticatorFacade>(velk::sdk::VelkAuthenticator::shared()),
                                      MetricsCollector::shared(), Logger::shared()});
        const auto before = manager->getAccounts().size();
        manager->reportAccountDataMismatches();
        std::vector<std::string> accounts;
        for (const auto& account : manager->getAccounts()) accounts.push_back(account->userId());
        return std::make_pair(before, accounts);
    });
    const auto [before, accounts] = started.get();
    EXPECT_EQ(before, 0U) << "the device SDK kept the enrollment without the application's records";
    EXPECT_EQ(accounts, std::vector<std::string>{"00u-user"});
    const auto user = users->getUser("00u-user");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userEmail, user->userName);
}

}  // namespace
}  // namespace quarnel
