// Crash and error reports: a crashing process leaves its report, the next start decides by consent and the
// user's answer, and error reports carry their text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Metrics/CrashReportSetupCoordinator.h"
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Utils/Logger.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkUserDefaultsConfig.h"
#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/CrashReporter.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using namespace quarnel::testsupport;
using quarnel::testing::writeManagedPreferences;

// Answers with a scripted button and remembers what it showed.
class ScriptedAlert : public CrashReportAlertProtocol {
public:
    // An empty answer stands for an alert that ended without a button being pressed.
    explicit ScriptedAlert(std::optional<std::size_t> answer) : answer_(answer) {}
    std::optional<std::size_t> runModal(const std::string& messageText, const std::string& informativeText,
                                        const std::vector<std::string>& buttons) override {
        // Returns at once instead of waiting for a user, so the caller runs straight through. The
        // count lets a test tell "not asked" from "asked and declined".
        ++shown;
        message = messageText;
        informative = informativeText;
        shownButtons = buttons;
        return answer_;
    }
    int shown = 0;
    std::string message;
    std::string informative;
    std::vector<std::string> shownButtons;

private:
    std::optional<std::size_t> answer_;
};

// Reports of one kind in the outbox ("crash" or "error"), each a folder.
std::vector<fs::path> outboxFolders(const fs::path& outbox, const std::string& kind) {
    // The error_code overload gives an end iterator when the folder can't be opened, so an outbox
    // that was not created yet counts as empty instead of throwing. The order of the result is
    // whatever the file system gives.
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(outbox, error)) {
        if (entry.path().filename().string().starts_with(kind + "-")) found.push_back(entry.path());
    }
    return found;
}

std::size_t pendingReports(const platform::CrashReporter& reporter) {
    std::size_t count = 0;
    std::error_code error;
    // Files are named after the process that crashed: 4242.crash counts as a report, while the
    // file carrying this process's own id does not.
    for (const auto& entry : fs::directory_iterator(reporter.pendingFolder(), error)) {
        // This process's own file (made when a start installs the handlers) is no report.
        if (entry.path().extension() == ".crash" && entry.path().stem() != std::to_string(::getpid())) ++count;
    }
    return count;
}

// Crashes a real child process, since a signal that ends the process can't be observed from inside
// it. The parent then reads what the handler left in the shared folder.
TEST(CrashReporter, CrashingProcessLeavesItsReport) {
    TemporaryDirectory folder;
    platform::CrashReporter reporter(folder.path() / "Reports");
    ChildProcess child([&] {
        // _exit skips the exit handlers and static destructors that belong to the test program.
        // Status 3 keeps a failed installation apart from the crash the test wants.
        if (!reporter.installSignalHandlers()) ::_exit(3);
        std::abort();
    });
    // The process must still die of the signal after the report is written. A handler that
    // swallowed it and exited normally would give another status here.
    EXPECT_EQ(child.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60)), -1) << "ended by SIGABRT";
    ASSERT_EQ(pendingReports(reporter), 1u);
    for (const auto& entry : fs::directory_iterator(reporter.pendingFolder())) {
        const std::string text = platform::stringFromBytes(readBinaryFile(entry.path()));
        // SIGABRT is number 6 on Linux. The text must begin with these two fields in this order,
        // followed by the time's value.
        EXPECT_TRUE(text.starts_with("Signal: 6\nTime: ")) << text;
        EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos) << text;
        // A backtrace can hold private details, so the file must be readable and writable by its
        // owner alone: exactly 0600, not merely at least that.
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// What the next start does with a crash report: the consent rule first, then the user's answer.
TEST(CrashReporter, NextStartDecidesByConsentAndAnswer) {
    // The last three fields are the expected outcome. prompted says whether the alert appeared,
    // kept whether the report reached the outbox, and stillPending whether it was left for a later
    // start.
    struct Case {
        const char* name;
        std::optional<std::string> managed;  // the administrator's preferences, JSON
        bool userReporting;
        // An index into the alert's buttons: 0 is "Always send", 1 is "Send" and 2 is "Don't
        // send".
        std::optional<std::size_t> button;  // what the user presses; none: the alert ends otherwise
        bool prompted;
        bool kept;
        bool stillPending;
    };
    // The first two cases script "Send" although no alert may appear, so asking by mistake would
    // also show up as a kept report. Cases two and three set the administrator against the user's
    // toggle, and the administrator wins both times. A closed alert decides nothing, so that
    // report stays pending.
    const std::vector<Case> cases = {
        {"no administrator setting, reporting off", std::nullopt, false, 1, false, false, false},
        {"administrator says no", R"({"Quarnel.ReportDiagnostics": false})", true, 1, false, false, false},
        {"administrator says yes, Send", R"({"Quarnel.ReportDiagnostics": true})", false, 1, true, true, false},
        {"user allows, Don't send", std::nullopt, true, 2, true, false, false},
        {"user allows, Always send", std::nullopt, true, 0, true, true, false},
        {"user allows, alert closed", std::nullopt, true, std::nullopt, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps a remembered "Always send" or a stored toggle from
        // reaching the next one. It is declared first so that it outlives the objects that use its
        // folders.
        const PrivateXdgHome home;
        // Has to be in place before the AdminConfigManager below is built and the coordinator
        // starts.
        if (c.managed) writeManagedPreferences(home.managedPreferences(), *c.managed);
        auto reporter = std::make_shared<platform::CrashReporter>(home.path() / "Reports");
        // No reporter has started in this home yet, so the test creates the folder before putting
        // a file in it.
        fs::create_directories(reporter->pendingFolder());
        // A report left by a process that has gone.
        writeBinaryFile(reporter->pendingFolder() / "4242.crash", platform::bytesFromString("Signal: 11\nTime: 1\n"));

        auto collection = velk::config::VelkConfigCollection::create();
        (void)collection->pushConfigToLowestPriorityWithConfig(std::make_shared<velk::config::VelkUserDefaultsConfig>(
            "user-defaults-config", platform::UserDefaults::standard(), "com.velk.userDefaultConfig"));
        // Uses an in-memory store, so the test neither reads nor changes the keychain of the
        // machine it runs on.
        auto keyStore = std::make_shared<KeychainManager>(
            "UserDefault", platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, EncryptionType::eceisAESGCM,
            std::nullopt, std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                               std::vector<std::string>{"K4R8T2M6QZ.group.velk.quarnel.shared"}),
            nullptr, nullptr);
        auto settings = std::make_shared<SettingsStorageManager>(
            collection, std::make_shared<UserDefaultsManager>(UserDefaultsManager::kAppGroupId, keyStore, nullptr, nullptr),
            std::make_shared<velk::logger::testing::RecordingLogger>(),
            std::make_shared<quarnel::testing::RecordingMetrics>());
        // Stored before the coordinator starts, because the consent decision is made during
        // start().
        settings->storeReportingToggle(c.userReporting);

        auto alert = std::make_shared<ScriptedAlert>(c.button);
        // The first callback is the consent for error reports, as the ErrorReports test uses it.
        // It stays false here, so a crash report that is kept owes that to the settings and the
        // alert's answer.
        auto reporting = std::make_shared<CrashReportingManager>(
            nullptr, CrashReportingManager::Services{reporter, alert, [] { return false; }, [] { return "T"; },
                                                     [] { return std::vector<platform::Bytes>{}; }});
        auto logger = std::make_shared<velk::logger::VelkLoggerFileLogger>(makeFileLoggerConfig(home.path() / "Logs"),
                                                                            "file", velk::logger::VelkLoggerLogLevel::all,
                                                                            std::nullopt);
        // Logged before start() so that there is something to find in the log file that goes along
        // with a kept report.
        logger->log(velk::logger::VelkLoggerLogLevel::info, "Launch", std::string("before the crash"), std::nullopt,
                    "f.cpp", 1, "f");
        auto admin = std::make_shared<AdminConfigManager>(std::nullopt, platform::UserDefaults::standard(), nullptr);
        auto coordinator =
            std::make_shared<CrashReportSetupCoordinator>(reporting, nullptr, settings, logger, reporter, admin);
        // The whole decision happens inside this call: the scripted alert answers immediately, and
        // the checks below follow without any waiting.
        coordinator->start();

        EXPECT_EQ(alert->shown, c.prompted ? 1 : 0);
        const auto kept = outboxFolders(reporter->outboxFolder(), "crash");
        // An assertion, because kept[0] is read below and would be out of range on an empty list.
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(pendingReports(*reporter), c.stillPending ? 1u : 0u);
        if (c.kept) {
            // The report must arrive byte for byte as the crashed process left it.
            EXPECT_EQ(platform::stringFromBytes(readBinaryFile(kept[0] / "crash.txt")), "Signal: 11\nTime: 1\n");
            const auto log = platform::stringFromBytes(readBinaryFile(kept[0] / "logFile.txt"));
            EXPECT_NE(log.find("before the crash"), std::string::npos) << log;
        }
        if (c.prompted) {
            EXPECT_EQ(alert->message, "Quarnel has encountered a problem and had to close");
            EXPECT_EQ(alert->shownButtons, (std::vector<std::string>{"Always send", "Send", "Don't send"}));
        }
        // An empty optional does not equal 0, so the case with the closed alert is left out here.
        if (c.button == 0u) {
            // "Always send" is remembered: the next crash is kept without asking.
            writeBinaryFile(reporter->pendingFolder() / "4343.crash", platform::bytesFromString("Signal: 6\n"));
            // Called on the reporter directly, without a second start(). The alert count stays at
            // 1 while the outbox grows from one crash folder to two.
            EXPECT_EQ(reporter->processPendingReports(), 1u);
            EXPECT_EQ(alert->shown, 1);
            EXPECT_EQ(outboxFolders(reporter->outboxFolder(), "crash").size(), 2u);
        }
    }
}

TEST(CrashReporter, ErrorReports) {
    const PrivateXdgHome home;
    auto reporter = std::make_shared<platform::CrashReporter>(home.path() / "Reports");
    // The managers read this through a reference each time they ask, so changing it later affects
    // one that is already built.
    bool consent = false;
    // Builds a manager around the given reporter with a fixed trace id and three logs. The middle
    // log, 0xff 0xfe, is not valid UTF-8, and the report must still carry the logs before and
    // after it.
    const auto manager = [&](std::shared_ptr<platform::CrashReporter> service) {
        return CrashReportingManager(
            nullptr, CrashReportingManager::Services{
                         std::move(service), nullptr, [&] { return consent; },
                         [] { return std::string("0F0E0D0C-0000-4000-8000-0000000000AA"); },
                         [] {
                             return std::vector<platform::Bytes>{platform::bytesFromString("first log\n"),
                                                                 platform::Bytes{0xff, 0xfe},
                                                                 platform::bytesFromString("last log\n")};
                         }});
    };
    // Appending, rather than assigning, exposes wrong callback use: two calls would give
    // "successsuccess" and none an empty string. The callbacks refer to a local, so they have to
    // run before sendUserReport returns.
    const auto send = [&](CrashReportingManager& reporting, const platform::Error& error) {
        std::string outcome;
        reporting.sendUserReport("Sign-in loops", "It asks again", error, [&] { outcome += "success"; },
                                 [&] { outcome += "failure"; });
        return outcome;
    };
    auto reporting = manager(reporter);

    // Consent is still false at this point. A report the user chose to send is kept regardless.
    EXPECT_EQ(send(reporting, reportError(UserReportingError::userReportingError)), "success");
    auto kept = outboxFolders(reporter->outboxFolder(), "error");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(platform::stringFromBytes(readBinaryFile(kept[0] / "errorReport.txt")),
              "Report Title: Sign-in loops \nReport Description: It asks again\n"
              "TraceID: 0F0E0D0C-0000-4000-8000-0000000000AA\nfirst log\nerror parsing log line/nlast log\n");
    EXPECT_EQ(platform::stringFromBytes(readBinaryFile(kept[0] / "error.txt")),
              "Domain: Quarnel.UserReportingError\nCode: 0\n");

    // The store's own reports are handed over either way, and kept only with consent.
    EXPECT_EQ(send(reporting, reportError(CleanupUserDefaultsError::cleanupUserDefaults)), "success");
    // Success was reported, yet the count is still the 1 from the user's own report: the callback
    // tells that the report was handed over, not that it was stored.
    EXPECT_EQ(outboxFolders(reporter->outboxFolder(), "error").size(), 1u);
    consent = true;
    EXPECT_EQ(send(reporting, reportError(AttemptedEncryptionError::attemptedEncryption)), "success");
    EXPECT_EQ(outboxFolders(reporter->outboxFolder(), "error").size(), 2u);

    // With no reporter to hand over to, the failure callback must run, even though consent is true
    // by now.
    auto nowhere = manager(nullptr);
    EXPECT_EQ(send(nowhere, reportError(UserReportingError::userReportingError)), "failure");
}

}  // namespace
}  // namespace quarnel
