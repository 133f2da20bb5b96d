/*
 * Runs the file logger against real folders and compares what ends up in the files, through
 * rolling, purging, reuse, process exit and use from several threads. An entry gets its time from
 * the logger's clock, passes through the shared LogDispatcher as unstamped text, and is stamped in
 * the process time zone for the file. Error entries are written before log() returns; others are
 * queued, and flush() or getLogs() waits for them. The fixture supplies a temporary folder, a
 * hand-driven clock and a fixed zone, so that whole lines can be predicted. Tests that need an
 * earlier or ending process run one as a child.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/MachineSkip.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"
#include "VelkLogger/FileLoggers/Backend/LogFileAttributes.h"
#include "VelkLogger/FileLoggers/Backend/LogFileManagerDefault.h"
#include "VelkLogger/FileLoggers/FileLogEngineDelegate.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLogger.h"
#include "VelkLogger/Tests/LoggerTestSupport.h"
#include "VelkLogger/VelkLogger.h"
#include "VelkLogger/VelkLoggerFileLogFormatter.h"

namespace velk::logger {
namespace {

namespace fs = std::filesystem;
using L = VelkLoggerLogLevel;
using namespace quarnel::testsupport;
using testsupport::kCheck;
using testsupport::kStop;

// 2024-03-05T13:07:09.123Z
const platform::Date kStart(1709644029.123);

std::string text(const platform::Bytes& bytes) {
    return platform::stringFromBytes(bytes);
}

// A file that cannot be read gives a text no log has, so a comparison fails with the cause in view
// instead of looking like an empty file.
std::string readText(const fs::path& path) {
    const auto bytes = platform::readFile(path);
    return bytes ? text(*bytes) : std::string("<unreadable>");
}

// The newline that ends the last entry does not add an empty line: "a\nb\n" gives two lines and an
// empty file gives none, so the size is the number of entries.
std::vector<std::string> lines(const std::string& contents) {
    std::vector<std::string> result;
    std::istringstream stream(contents);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// This is the line for an event sent through the fixture's log(), without time stamp and newline.
// The location must match the path, function and line number passed there.
std::string eventLine(const std::string& icon, const std::string& message) {
    return "{" + icon + " \"E\": {\"message\": \"" + message +
           "\", \"defaultProperties\": \"\", \"location\": \"Tests.cpp:f():7\"}}";
}

// A frequency of 0 turns off rolling by age, which leaves the size limit as the cause of a roll.
// The folder has to be set along with the name, since a name without a folder is ignored.
VelkLoggerFileLoggerConfig fixedNameConfig(const fs::path& folder, bool reuse = true) {
    VelkLoggerFileLoggerConfig config;
    config.reuseLogFiles = reuse;
    config.rollingFrequency = 0;
    config.logFileName = "Quarnel.log";
    config.logFolder = folder.string();
    return config;
}

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Entries still queued by an earlier test must not land while this one changes the environment.
        LogDispatcher::shared().flush();
    }

    // The logger goes on reading clock_ after it is made, so advancing the clock in a test shows
    // in the stamps of later entries.
    std::shared_ptr<VelkLoggerFileLogger> makeLogger(const VelkLoggerFileLoggerConfig& config) {
        return std::make_shared<VelkLoggerFileLogger>(config, "com.velk.mobile.fileLogger", L::all, std::nullopt,
                                                      clock_);
    }

    static void log(VelkLoggerFileLogger& logger, const L& level, const std::string& message) {
        logger.log(level, "E", message, std::nullopt, "/src/Tests.cpp", 7, "f()");
    }

    // Runs `body` in a child process that ends with _exit(0) straight after it (nothing queued by this process
    // goes with it); answers its exit status.
    static int runInChildProcess(const std::function<void()>& body) {
        LogDispatcher::shared().flush();
        return quarnel::testsupport::runInChildProcess(body, std::chrono::seconds(20));
    }

    TemporaryDirectory folder_;
    ManualClock clock_{kStart};
    // POSIX zone strings count hours west of Greenwich, so "-1" means one hour east: kStart, 13:07
    // UTC, is stamped 14:07 +0100. No daylight saving rule is given, so the offset is constant.
    ScopedTimeZone zone_{"<+01>-1"};
};

TEST_F(FileLoggerTest, WritesStampedLinesToTheFixedFile) {
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    log(*logger, L::info, "first");
    // The first entry may still be queued when the clock moves on. It must keep 09:123, the time
    // at which it was logged.
    clock_.advance(1.5);
    log(*logger, L::error, "second");
    clock_.advance(0.001);
    logger->logError(platform::Error("velk.test", -3, "failed"), "/src/Tests.cpp", 7, "f()");

    // From 09.123 the clock moves by 1.5 s to 10.623 and then by one millisecond to 10.624. The
    // milliseconds follow a colon, not a dot.
    const auto expected = "2024/03/05 14:07:09:123 +0100 " + eventLine(kCheck, "first") + "\n" +
                          "2024/03/05 14:07:10:623 +0100 " + eventLine(kStop, "second") + "\n" +
                          "2024/03/05 14:07:10:624 +0100 {" + kStop +
                          " \"velk.test, -3\": {\"message\": \"failed\", \"defaultProperties\": \"\", "
                          "\"location\": \"Tests.cpp:f():7\"}}\n";
    const auto logs = logger->getLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(text(logs[0]), expected);
    EXPECT_EQ(logger->getLogPaths(), std::vector<fs::path>{folder_.path() / "Quarnel.log"});
    // Despite its name, this answers the path of the current log file, not that of its folder.
    EXPECT_EQ(logger->logDirectoryAbsolutePath(), (folder_.path() / "Quarnel.log").string());

    struct stat info {};
    ASSERT_EQ(::stat((folder_.path() / "Quarnel.log").c_str(), &info), 0);
    // The mask drops the file type bits. What is left must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileLoggerTest, FormatterStampsInTheProcessTimeZone) {
    VelkLoggerFileLogFormatter formatter;
    const LogMessage message{"text", LogSeverity::info, kStart, false};
    EXPECT_EQ(formatter.format(message), "2024/03/05 14:07:09:123 +0100 text");
    // "+5:30" is west of Greenwich, so 13:07 UTC becomes 07:37. The same formatter object is used
    // before and after, so it must not keep the zone it first saw.
    ScopedTimeZone west("<-0530>+5:30");
    EXPECT_EQ(formatter.format(message), "2024/03/05 07:37:09:123 -0530 text");
}

TEST_F(FileLoggerTest, ErrorEntryIsInTheFileWhenAChildProcessExitsRightAfterLoggingIt) {
    const auto config = fixedNameConfig(folder_.path());
    const int status = runInChildProcess([&] {
        VelkLoggerFileLogger logger(config, "child", L::all, std::nullopt, clock_);
        // No flush follows and _exit runs no exit handlers, so the entry is there because errors
        // are written synchronously.
        log(logger, L::error, "from the child");
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readText(folder_.path() / "Quarnel.log"),
              "2024/03/05 14:07:09:123 +0100 " + eventLine(kStop, "from the child") + "\n");
}

// The process of the test below: it logs an error entry and an asynchronous one into the folder named by
// QUARNEL_ORDERLY_EXIT_FOLDER and ends with exit(0) straight after. A test of its own so that it runs in a fresh
// process of this binary, whose writer threads are its own (a forked copy of the test process has none of them);
// disabled, so that only that test runs it.
TEST_F(FileLoggerTest, DISABLED_LogsAndExitsInAnOrderlyWay) {
    const char* folder = std::getenv("QUARNEL_ORDERLY_EXIT_FOLDER");
    // The folder comes from the parent test. Run without it, this test stops here instead of
    // writing somewhere unexpected.
    ASSERT_NE(folder, nullptr);
    VelkLoggerFileLogger logger(fixedNameConfig(folder), "child", L::all, std::nullopt, clock_);
    log(logger, L::error, "just before exit");
    log(logger, L::info, "queued at exit");
    // std::exit does not unwind the stack, so neither the logger nor the fixture is destroyed. The
    // queued entry has to be written by what runs at exit.
    std::exit(0);
}

// An orderly exit (exit, not _exit) forces what the process logged to disk: the error entry written just before
// it, and the asynchronous entry still queued behind it.
TEST_F(FileLoggerTest, EntriesLoggedJustBeforeAnOrderlyExitAreInTheFileAfterIt) {
    CommandOptions options(ErrorOutput::merge);
    // The child's fixture makes a temporary folder of its own, so the folder the parent will look
    // in has to be passed on.
    options.environment = {"QUARNEL_ORDERLY_EXIT_FOLDER=" + folder_.path().string()};
    // This path names the running test binary itself, and the filter picks the one disabled test
    // above.
    const auto child = runCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=FileLoggerTest.DISABLED_LogsAndExitsInAnOrderlyWay"},
                                  options);
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer's check at exit runs after the logger's (it was registered first) and may end the process
    // with its own status, since it cannot scan the running writer; the file is what counts here.
    ASSERT_GE(child.exitStatus, 0) << child.output;
#else
    ASSERT_EQ(child.exitStatus, 0) << child.output;
#endif
    // Both stamps are exactly kStart, because the child's fixture starts its own clock there,
    // whatever the real time is.
    EXPECT_EQ(readText(folder_.path() / "Quarnel.log"),
              "2024/03/05 14:07:09:123 +0100 " + eventLine(kStop, "just before exit") + "\n" +
                  "2024/03/05 14:07:09:123 +0100 " + eventLine(kCheck, "queued at exit") + "\n");
}

// The zone is not read once for the life of the process: a change of TZ shows from the next line on, with no
// tzset() by anyone else.
TEST_F(FileLoggerTest, ATimeZoneChangeBetweenTwoLinesIsSeen) {
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    // Error entries are used because they are stamped and written before log() returns. A queued
    // entry could still be waiting for its stamp when TZ changes.
    log(*logger, L::error, "east");
    {
        ScopedEnvironment west("TZ", "<-0530>+5:30");
        log(*logger, L::error, "west");
    }
    log(*logger, L::error, "east again");
    EXPECT_EQ(lines(readText(folder_.path() / "Quarnel.log")),
              (std::vector<std::string>{"2024/03/05 14:07:09:123 +0100 " + eventLine(kStop, "east"),
                                        "2024/03/05 07:37:09:123 -0530 " + eventLine(kStop, "west"),
                                        "2024/03/05 14:07:09:123 +0100 " + eventLine(kStop, "east again")}));
}

TEST_F(FileLoggerTest, NextProcessContinuesTheFileOnlyWhenReuseIsOn) {
    for (const bool reuse : {true, false}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        // Each pass gets a folder of its own, which hides the fixture's, so the second pass does
        // not find the file left by the first.
        TemporaryDirectory folder;
        const auto config = fixedNameConfig(folder.path(), reuse);
        // The child has to finish before this process makes its logger, so that the file already
        // exists and is no longer being written.
        ASSERT_EQ(runInChildProcess([&] {
                      VelkLoggerFileLogger logger(config, "child", L::all, std::nullopt, clock_);
                      log(logger, L::error, "earlier process");
                  }),
                  0);
        auto logger = makeLogger(config);
        log(*logger, L::warning, "this process");
        const auto logs = logger->getLogs();
        ASSERT_EQ(logs.size(), 1u);
        std::vector<std::string> messages;
        // Cutting the line at "message" drops the stamp and the icon, so that just the messages
        // are compared.
        for (const auto& line : lines(text(logs[0]))) messages.push_back(line.substr(line.find("\"message\"")));
        if (reuse) {
            EXPECT_EQ(messages.size(), 2u);
            EXPECT_NE(messages.front().find("earlier process"), std::string::npos);
        } else {
            // The name is fixed, so without reuse the earlier content is replaced rather than kept
            // in a second file.
            EXPECT_EQ(messages.size(), 1u);
        }
        EXPECT_NE(messages.back().find("this process"), std::string::npos);
    }
}

TEST_F(FileLoggerTest, RollingAtTheSizeLimitStartsTheFileAgainEmpty) {
    auto config = fixedNameConfig(folder_.path());
    // "one" and "two" are equally long, so two lines come to 2 * lineSize, one byte below the
    // limit set next. "three" is longer still and carries the file past it.
    const auto lineSize = ("2024/03/05 14:07:09:123 +0100 " + eventLine(kCheck, "one") + "\n").size();
    // Two lines stay below the limit; the third reaches it.
    config.maximumFileSize = 2 * lineSize + 1;
    auto logger = makeLogger(config);
    log(*logger, L::info, "one");
    log(*logger, L::info, "two");
    log(*logger, L::info, "three");  // rolled after this write
    // A roll does not empty the file at once: all three entries can still be read until the next
    // one arrives.
    ASSERT_EQ(lines(text(logger->getLogs().at(0))).size(), 3u);
    log(*logger, L::info, "four");
    const auto after = lines(text(logger->getLogs().at(0)));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("four"), std::string::npos);
}

TEST_F(FileLoggerTest, DefaultSizeLimitApplies_AndAFixedFileNeverRollsByAgeWithFrequencyZero) {
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    const std::string message(1000, 'x');
    log(*logger, L::info, "start");
    // Ten years pass between the first entry and the second. With frequency 0 this must not start
    // the file again.
    clock_.advance(10 * 365 * 86400.0);
    std::uint64_t written = 0;
    int count = 0;
    while (written < 1024 * 1024) {
        log(*logger, L::info, message);
        // The entry is queued, so the size on disk is right only once the writer has caught up.
        LogDispatcher::shared().flush();
        written = fs::file_size(folder_.path() / "Quarnel.log");
        ++count;
        // A line is longer than 1,000 bytes, so fewer than 1,049 of them reach the limit. The
        // bound ends the loop if the file rolls too early and its size keeps falling back.
        ASSERT_LT(count, 2000);
    }
    // The write that reached 1,048,576 bytes rolled the file; it still holds everything until the next entry.
    EXPECT_GE(written, 1024u * 1024u);
    // The very first entry is still there, so neither the ten years nor a smaller size limit
    // started the file again.
    EXPECT_NE(readText(folder_.path() / "Quarnel.log").find("start"), std::string::npos);
    log(*logger, L::info, "after the roll");
    const auto after = lines(text(logger->getLogs().at(0)));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("after the roll"), std::string::npos);
}

TEST_F(FileLoggerTest, PurgeDeletesOnlyLogFilesAndTheNextEntryRecreatesTheFile) {
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    // These two neighbours differ from the log's name by a suffix and by the case of one letter.
    // They must be neither listed as logs nor purged.
    ASSERT_TRUE(platform::writeFileAtomically(folder_.path() / "Quarnel 2.log", platform::bytesFromString("other\n")));
    ASSERT_TRUE(platform::writeFileAtomically(folder_.path() / "quarnel.log", platform::bytesFromString("other\n")));
    log(*logger, L::info, "before");
    // As an error this is written before the call returns, so there is a real file for the purge
    // to delete.
    log(*logger, L::error, "before, on disk");
    EXPECT_EQ(logger->getLogs().size(), 1u);
    EXPECT_TRUE(logger->logsCanBePurged());

    // The logger may hold the file open at this point. On Linux a write to a deleted file still
    // succeeds but is lost with the descriptor, so the next entry has to go into a newly created
    // file.
    logger->purgeLogs();
    log(*logger, L::info, "after");
    const auto logs = logger->getLogs();
    ASSERT_EQ(logs.size(), 1u);
    const auto after = lines(text(logs[0]));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("after"), std::string::npos);
    EXPECT_EQ(readText(folder_.path() / "Quarnel 2.log"), "other\n");
    EXPECT_EQ(readText(folder_.path() / "quarnel.log"), "other\n");

    logger->purgeLogs();
    // Asking for the logs after a purge gives an empty list and does not bring the file back,
    // unlike asking for the path.
    EXPECT_TRUE(logger->getLogs().empty());
    EXPECT_FALSE(fs::exists(folder_.path() / "Quarnel.log"));
}

TEST_F(FileLoggerTest, AskingForThePathCreatesTheFileAndTheFolder) {
    const auto folder = folder_.path() / "Logs";
    auto logger = makeLogger(fixedNameConfig(folder));
    // The folder does not exist yet. This single call has to make both it and an empty file,
    // although nothing has been logged.
    EXPECT_EQ(logger->logDirectoryAbsolutePath(), (folder / "Quarnel.log").string());
    EXPECT_TRUE(fs::is_regular_file(folder / "Quarnel.log"));
    EXPECT_EQ(fs::file_size(folder / "Quarnel.log"), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Whether this process holds a descriptor open on the file.
bool processHoldsOpen(const fs::path& file) {
    // The links under /proc/self/fd show resolved paths, so the file's path is resolved too;
    // otherwise a symbolic link on the way to the temporary folder would prevent a match.
    // canonical() throws if the file is missing.
    const auto target = fs::canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // A descriptor can be closed between listing and reading, the iterator's own among them.
        // The error is then dropped, and the empty path returned matches nothing.
        if (fs::read_symlink(entry.path(), ignored) == target) return true;
    }
    return false;
}

TEST_F(FileLoggerTest, OpeningAheadOpensTheFileTheFirstEntryWouldHaveOpened) {
    const auto config = fixedNameConfig(folder_.path());
    const auto file = folder_.path() / "Quarnel.log";
    // The child leaves a file with one entry behind, so opening ahead has a file to continue
    // rather than a new one to create.
    ASSERT_EQ(runInChildProcess([&] {
                  VelkLoggerFileLogger logger(config, "child", L::all, std::nullopt, clock_);
                  log(logger, L::error, "earlier process");
              }),
              0);
    auto logger = makeLogger(config);
    logger->openLogFileAhead();
    // The flush waits for the opening, which is not promised to be done when openLogFileAhead()
    // returns.
    LogDispatcher::shared().flush();
    EXPECT_TRUE(processHoldsOpen(file)) << "opened before any entry";

    log(*logger, L::error, "this process");
    const auto logs = logger->getLogs();
    ASSERT_EQ(logs.size(), 1u);
    const auto written = lines(text(logs[0]));
    // Both entries stand in one file: opening ahead neither emptied the earlier one nor started a
    // second file.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0].find("earlier process"), std::string::npos);
    EXPECT_NE(written[1].find("this process"), std::string::npos);
    EXPECT_EQ(logger->getLogPaths(), std::vector<fs::path>{file});
}

TEST_F(FileLoggerTest, EntriesFromManyThreadsArriveWholeAndInOrderPerThread) {
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    VelkLogger facade({logger});
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Entries 0, 50, 100 and 150 of each thread are errors, so synchronous writes are
                // mixed in among the queued ones and must not overtake them.
                const auto level = i % 50 == 0 ? L::error : L::info;
                facade.log(level, "E", std::to_string(t) + ":" + std::to_string(i), std::nullopt, "F", 1, "f");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto all = lines(text(logger->getLogs().at(0)));
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    // The match covers the line from end to end, so two entries run into each other would fail it.
    // The thread number is taken as a single digit, which holds for up to ten threads.
    const std::regex shape(R"re(^2024/03/05 14:07:09:123 \+0100 \{\S+ "E": \{"message": "(\d):(\d+)", .*\}\}$)re");
    for (const auto& line : all) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const int thread = std::stoi(match[1]);
        // Each thread counts from 0 without gaps, so its next entry must carry exactly the number
        // expected here. How the threads mix with one another is left open.
        EXPECT_EQ(std::stoi(match[2]), next[thread]++);
    }
}

TEST_F(FileLoggerTest, ReadsLogsInTheBackgroundAndAnswersOnTheMainQueue) {
    auto executor = std::make_shared<platform::RunLoopExecutor>();
    platform::MainQueue::setExecutor(executor);
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    log(*logger, L::info, "queued");

    // The optional tells "no answer yet" apart from an answer without logs.
    std::optional<std::vector<platform::Bytes>> received;
    bool onMainThread = false;
    logger->getLogs([&](std::vector<platform::Bytes> logs) {
        onMainThread = platform::MainQueue::isMainThread();
        received = std::move(logs);
    });
    // Work for the main queue runs while this thread is inside runUntil(), so the callback is
    // called from here and may write to the locals it captured by reference.
    EXPECT_TRUE(executor->runUntil([&] { return received.has_value(); }, std::chrono::seconds(10)));
    // The executor is taken away before the assertions, since one that fails returns at once and
    // would leave it set for later tests.
    platform::MainQueue::setExecutor(nullptr);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(onMainThread);
    ASSERT_EQ(received->size(), 1u);
    EXPECT_NE(text(received->at(0)).find("queued"), std::string::npos);
}

// Entries as the back end's dispatcher hands them to its outputs.
class RecordingOutput : public LogOutput {
public:
    // The dispatcher may call this from its writer thread while the test thread reads, hence the
    // lock here and in messages().
    void logMessage(const LogMessage& message) override {
        std::lock_guard<std::mutex> hold(mutex_);
        messages_.push_back(message);
    }
    // The answer is a copy, so the caller can go through it without holding the lock.
    std::vector<LogMessage> messages() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogMessage> messages_;
};

TEST_F(FileLoggerTest, ChoosesSeverityAndHandOverByEventLevel) {
    auto output = std::make_shared<RecordingOutput>();
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    LogDispatcher::shared().addOutput(output);
    struct Case {
        L level;
        LogSeverity severity;
    };
    // Warning keeps a severity of its own here, whereas the console logger joins it with error.
    // Off and the unnamed raw value 6 both count as info.
    const std::vector<Case> cases = {{L::debug, LogSeverity::debug},     {L::all, LogSeverity::debug},
                                     {L::info, LogSeverity::info},       {L::uiEvent, LogSeverity::info},
                                     {L::warning, LogSeverity::warning}, {L::error, LogSeverity::error},
                                     {L::off, LogSeverity::info},        {L(std::int64_t{6}), LogSeverity::info}};
    for (const auto& testCase : cases) log(*logger, testCase.level, "m");
    LogDispatcher::shared().flush();
    // The dispatcher outlives this test, so the output is removed before an assertion can end the
    // test early.
    LogDispatcher::shared().removeOutput(output);

    const auto messages = output->messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(messages[i].severity, cases[i].severity) << cases[i].level.rawValue();
        // Only error entries are handed over synchronously (and forced to disk).
        EXPECT_EQ(messages[i].durable, cases[i].severity == LogSeverity::error);
        // The time is taken from the logger's clock, not from the moment the dispatcher passes the
        // entry on.
        EXPECT_EQ(messages[i].timestamp, kStart);
    }
}

// An output goes on receiving the entries handed over before it was removed, and none handed over before it was
// added: registration is ordered with the entries, whatever the writer has written meanwhile.
TEST_F(FileLoggerTest, AnOutputTakesExactlyTheEntriesHandedOverWhileItWasRegistered) {
    auto logger = makeLogger(fixedNameConfig(folder_.path()));
    auto output = std::make_shared<RecordingOutput>();
    for (const auto* message : {"before 1", "before 2"}) log(*logger, L::info, message);
    LogDispatcher::shared().addOutput(output);
    LogDispatcher::shared().addOutput(output);  // once only
    for (const auto* message : {"while 1", "while 2", "while 3"}) log(*logger, L::info, message);
    // An error between queued entries must keep its place: it comes after "while 3" and before
    // "while 5", though its call waits for the write.
    log(*logger, L::error, "while 4");
    log(*logger, L::info, "while 5");
    LogDispatcher::shared().removeOutput(output);
    log(*logger, L::info, "after");
    LogDispatcher::shared().flush();

    std::vector<std::string> received;
    for (const auto& message : output->messages()) received.push_back(message.text);
    // Outputs get the text without a stamp; the time travels beside it in the message.
    EXPECT_EQ(received, (std::vector<std::string>{eventLine(kCheck, "while 1"), eventLine(kCheck, "while 2"),
                                                  eventLine(kCheck, "while 3"), eventLine(kStop, "while 4"),
                                                  eventLine(kCheck, "while 5")}));
    // The file's own output took every entry.
    EXPECT_EQ(lines(readText(folder_.path() / "Quarnel.log")).size(), 8u);
}

class DefaultNamesTest : public FileLoggerTest {
protected:
    static std::regex defaultName() {
        // The application name goes into a pattern, so characters with a meaning there get a
        // backslash: "a.b" becomes "a\.b" and no longer matches "axb".
        const auto application = std::regex_replace(LogFileManagerDefault::applicationName(),
                                                    std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        return std::regex(application + R"( \d{4}-\d{2}-\d{2}--\d{2}-\d{2}-\d{2}-\d{3}\.log)");
    }
};

TEST_F(DefaultNamesTest, NameWithoutFolderIsIgnoredAndTheDefaultFolderAndNamesAreUsed) {
    // The default folder lies under the user's data directory. Pointing that into the temporary
    // folder keeps the test's files there.
    ScopedEnvironment dataHome("XDG_DATA_HOME", folder_.path().string());
    VelkLoggerFileLoggerConfig config;
    config.logFileName = "Quarnel.log";
    auto logger = makeLogger(config);
    log(*logger, L::error, "m");
    const auto paths = logger->getLogPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].parent_path(), folder_.path() / "quarnel" / "Logs" / program_invocation_short_name);
    // File names are stamped in UTC, 13-07, while the lines inside use the local zone and say
    // 14:07.
    EXPECT_EQ(paths[0].filename(), LogFileManagerDefault::applicationName() + " 2024-03-05--13-07-09-123.log");
    EXPECT_TRUE(std::regex_match(paths[0].filename().string(), defaultName()));
}

TEST_F(DefaultNamesTest, ConfigurationWithOnlyDefaultsRollsByAgeKeepsOneFileAndDoesNotReuse) {
    ScopedEnvironment dataHome("XDG_DATA_HOME", folder_.path().string());
    const auto folder = folder_.path() / "quarnel" / "Logs" / program_invocation_short_name;
    {
        // This constructor takes neither a configuration nor a clock, so the defaults and the real
        // time apply; the checks below therefore do not look at stamps.
        auto logger = std::make_shared<VelkLoggerFileLogger>("id", L::all, std::nullopt);
        logger->log(L::error, "E", "previous", std::nullopt, "F", 1, "f");
        EXPECT_EQ(logger->getLogPaths().size(), 1u);
    }
    // No reuse: a new destination starts a new file, and only one file is kept.
    auto logger = std::make_shared<VelkLoggerFileLogger>("id", L::all, std::nullopt);
    logger->log(L::error, "E", "current", std::nullopt, "F", 1, "f");
    const auto logs = logger->getLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(lines(text(logs[0])).size(), 1u);
    EXPECT_NE(text(logs[0]).find("current"), std::string::npos);

    VelkLoggerFileLoggerConfig defaults;
    // 172800 seconds are 48 hours.
    EXPECT_EQ(defaults.rollingFrequency, 172800);
    EXPECT_EQ(defaults.maximumNumberOfLogFiles, 1u);
    EXPECT_FALSE(defaults.reuseLogFiles);
    // Unset does not mean unlimited: the logger then applies its own limit of 1,048,576 bytes, as
    // tested above.
    EXPECT_FALSE(defaults.maximumFileSize.has_value());
}

TEST_F(DefaultNamesTest, RollsByAgeIntoNewlyNamedFilesAndKeepsTheNewestOnes) {
    VelkLoggerFileLoggerConfig config;
    config.logFolder = folder_.path().string();
    config.rollingFrequency = 60;
    config.maximumNumberOfLogFiles = 2;
    auto logger = makeLogger(config);
    for (const char* message : {"first", "second", "third"}) {
        log(*logger, L::error, message);
        // 61 seconds are one more than the frequency, so the next entry finds its file too old and
        // starts another. The third file pushes out the first, as two are kept.
        clock_.advance(61);
    }
    const auto paths = logger->getLogPaths();
    ASSERT_EQ(paths.size(), 2u);
    const auto logs = logger->getLogs();
    ASSERT_EQ(logs.size(), 2u);
    // Oldest first.
    EXPECT_NE(text(logs[0]).find("second"), std::string::npos);
    EXPECT_NE(text(logs[1]).find("third"), std::string::npos);
    for (const auto& path : paths) EXPECT_TRUE(std::regex_match(path.filename().string(), defaultName()));
}

TEST_F(DefaultNamesTest, FilesStartedWithinOneMillisecondDoNotReplaceEachOther) {
    VelkLoggerFileLoggerConfig config;
    config.logFolder = folder_.path().string();
    // The clock stands still, so all files would get the same time in their names and the logger
    // has to tell them apart. With up to five files kept, none of the three is deleted.
    config.maximumFileSize = 1;  // every entry rolls
    config.maximumNumberOfLogFiles = 5;
    auto logger = makeLogger(config);
    for (const char* message : {"a", "b", "c"}) log(*logger, L::info, message);
    const auto logs = logger->getLogs();
    ASSERT_EQ(logs.size(), 3u);
    std::string joined;
    // The files are searched together because they share one time, and the test does not fix their
    // order.
    for (const auto& log : logs) joined += text(log);
    for (const char* message : {"\"a\"", "\"b\"", "\"c\""}) EXPECT_NE(joined.find(message), std::string::npos);
}

TEST_F(DefaultNamesTest, OlderFilesBeyondTheDiskQuotaAreDeleted) {
    const auto application = LogFileManagerDefault::applicationName();
    // Makes a log file with a default name that looks `age` seconds older than kStart. The
    // recorded creation date gives the age, as the file system's own times would say it was made
    // just now.
    const auto makeOld = [&](const std::string& stamp, double age, std::uintmax_t size) {
        const auto path = folder_.path() / (application + " " + stamp + ".log");
        EXPECT_TRUE(platform::writeFileAtomically(path, {}));
        fs::resize_file(path, size);  // sparse: no real disk use
        const int fd = ::open(path.c_str(), O_RDONLY);
        logfile::setCreationDate(fd, kStart.addingTimeInterval(-age));
        ::close(fd);
        return path;
    };
    // Together the two files take 21 MiB, which is over the quota, while 15 MiB with the new entry
    // is within it. Deleting the older one is enough, so the newer one must stay.
    const auto newer = makeOld("2024-03-05--13-00-00-000", 400, 15 * 1024 * 1024);
    const auto older = makeOld("2024-03-05--12-00-00-000", 4000, 6 * 1024 * 1024);

    VelkLoggerFileLoggerConfig config;
    config.logFolder = folder_.path().string();
    config.maximumNumberOfLogFiles = 0;  // no limit on the number; only the quota
    auto logger = makeLogger(config);
    log(*logger, L::error, "m");
    EXPECT_TRUE(fs::exists(newer));
    EXPECT_FALSE(fs::exists(older));
    // The two are the newer old file and the one started for this entry.
    EXPECT_EQ(logger->getLogPaths().size(), 2u);
}

TEST_F(FileLoggerTest, FileWithoutARecordedDateIsAgedByTheFileSystemsTimes) {
    const auto path = folder_.path() / "plain.log";
    ASSERT_TRUE(platform::writeFileAtomically(path, platform::bytesFromString("x\n")));
    // With no date recorded the file system's times are used, so this compares with the real clock
    // and not with clock_. The window from -5 to 300 seconds leaves room for coarse file times and
    // a slow machine.
    const auto age = platform::Date::now().timeIntervalSince(logfile::creationDate(path));
    EXPECT_GE(age, -5);
    EXPECT_LT(age, 300);

    const int fd = ::open(path.c_str(), O_RDONLY);
    // The date is kept in an extended attribute, which some file systems refuse; the rest of the
    // test has nothing to check there.
    if (!logfile::setCreationDate(fd, kStart)) {
        ::close(fd);
        QUARNEL_SKIP_FOR_THIS_MACHINE("no user extended attributes here");
    }
    ::close(fd);
    // Once recorded, the date wins over the file system's times and comes back exactly,
    // milliseconds included.
    EXPECT_EQ(logfile::creationDate(path), kStart);
    // The archived mark is separate from the date: recording a date does not set it.
    EXPECT_FALSE(logfile::isArchived(path));
    EXPECT_TRUE(logfile::setArchived(path));
    EXPECT_TRUE(logfile::isArchived(path));
}

}  // namespace
}  // namespace velk::logger
