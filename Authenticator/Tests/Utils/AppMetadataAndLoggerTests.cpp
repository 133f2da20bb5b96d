#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/Logger.h"
#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
namespace fs = std::filesystem;

fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

TEST(AppMetadataTest, VersionJoinsShortVersionAndBuild) {
    EXPECT_EQ(AppMetadata::version(), "1.0.0 (1)");
    EXPECT_EQ(AppMetadata::bundleIdentifier(), "com.velk.macquarnel");
    EXPECT_EQ(AppMetadata::usageReportAppId(), platform::AppMetadata::usageReportAppId());
    EXPECT_FALSE(AppMetadata::usageReportAppId().empty());
}

TEST(LoggerTest, FileLoggerConfigNamesTheLogAndMakesItsFolder) {
    const TemporaryDirectory folder("quarnel-logs");
    const auto config = makeFileLoggerConfig(folder / "Logs");
    EXPECT_TRUE(config.reuseLogFiles);
    EXPECT_EQ(config.rollingFrequency, 0);
    EXPECT_EQ(config.logFileName, "Quarnel.log");
    EXPECT_EQ(config.logFolder, (folder / "Logs").string());
    EXPECT_EQ(permissionsOf(folder / "Logs"), fs::perms::owner_all);
    // Defaults of the facade stay.
    const velk::logger::VelkLoggerFileLoggerConfig defaults;
    EXPECT_EQ(config.maximumNumberOfLogFiles, defaults.maximumNumberOfLogFiles);
    EXPECT_EQ(config.maximumFileSize, defaults.maximumFileSize);

    // A folder whose parent is missing is not made, and nothing fails; without a folder none is set.
    EXPECT_EQ(makeFileLoggerConfig(folder / "missing" / "Logs").logFolder, (folder / "missing" / "Logs").string());
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_FALSE(makeFileLoggerConfig(std::nullopt).logFolder.has_value());
}

// Run by the test below in a process of its own, in the home that test made.
TEST(LoggerTest, DISABLED_SharedLoggerInAFreshProcess) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    EXPECT_EQ(AppMetadata::logFolderURL(),
              fs::path(dataHome) / "quarnel" / platform::AppMetadata::applicationGroup() / "Logs");
    const auto& log = Logger::shared();
    EXPECT_EQ(log->destinations().size(), 2u);
    // Error entries are on disk when the call returns.
    VELK_LOG_ERROR(log, "Start Up", "shared logger line");
}

// The shared logger and its folder are made once per process (a forked copy has them when this process made them
// in an earlier suite), so they are shown in a fresh process of this binary with a private home.
TEST(LoggerTest, SharedLoggerWritesQuarnelLogInTheContainersLogsFolder) {
    const PrivateXdgHome home;
    const auto container = home.dataHome() / "quarnel" / platform::AppMetadata::applicationGroup();
    const auto child = runTestInFreshProcess("LoggerTest.DISABLED_SharedLoggerInAFreshProcess");
    ASSERT_TRUE(ranAndPassed(child)) << child.output;
    const auto file = container / "Logs" / "Quarnel.log";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(readTextFile(file).find("shared logger line"), std::string::npos);
    EXPECT_EQ(permissionsOf(container / "Logs"), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(file), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LoggerTest, DestinationsCarryTheirIdentifiersAndEveryLevel) {
    const PrivateXdgHome home;
    const int status = runInChildProcess([] {
        const auto destinations = Logger::shared()->destinations();
        const bool ok = destinations.count("com.velk.consoleLogger") == 1 &&
                        destinations.count("com.velk.mobile.fileLogger") == 1 &&
                        Logger::consoleDestination()->level() == velk::logger::VelkLoggerLogLevel::all &&
                        Logger::fileDestination()->level() == velk::logger::VelkLoggerLogLevel::all &&
                        Logger::consoleDestination()->defaultProperties().empty();
        ::_exit(ok ? 0 : 1);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quarnel
