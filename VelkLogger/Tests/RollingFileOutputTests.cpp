#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/Worker.h"
#include "Platform/Paths.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "VelkLogger/FileLoggers/Backend/LogFileManagerDefault.h"
#include "VelkLogger/FileLoggers/Backend/LogWriterQueue.h"
#include "VelkLogger/FileLoggers/Backend/RollingFileOutput.h"

namespace velk::logger {
namespace {

namespace fs = std::filesystem;
using namespace quarnel::testsupport;

const platform::Date kEntryTime(1709644029.123);

// The process of ErrorEntryIsInTheFileWhenTheProcessEndsRightAfterTheCall: an output of its own writer queue logs an
// error entry (after one that rolls the file, in mode "roll") into the folder and ends at once.
int writeLastWords(const std::string& mode, const std::string& folder) {
    const ManualClock clock(kEntryTime);
    std::shared_ptr<RollingFileOutput> output;
    const auto queue =
        LogWriterQueue::create("child.writer", [&output](const LogMessage& entry) { output->logMessage(entry); });
    output = std::make_shared<RollingFileOutput>(std::make_shared<LogFileManagerDefault>(folder), queue, clock);
    const bool rollFirst = mode == "roll";
    output->setMaximumFileSize(rollFirst ? 10 : 1024);
    if (rollFirst) queue->sync(LogMessage{"rolls the file", LogSeverity::error, kEntryTime, true});
    queue->sync(LogMessage{"last words", LogSeverity::error, kEntryTime, true});
    ::_exit(0);
}

[[maybe_unused]] const int lastWordsWorker = runAsWorkerWhenAsked("QUARNEL_LAST_WORDS", writeLastWords);

// Set on the threads that log in a test, for their whole life (a thread's id may be reused once it has ended).
thread_local bool loggingThread = false;

// Every sync the output asks for: the thread it ran on, and the file's identity and size at that moment.
class SyncRecorder {
public:
    struct Sync {
        std::thread::id thread;
        bool onLoggingThread = false;
        ino_t inode = 0;
        off_t size = 0;
        bool folder = false;
    };

    RollingFileOutput::DiskSync diskSync() {
        const auto record = [this](int fd, bool folder) {
            struct stat info {};
            ::fstat(fd, &info);
            std::lock_guard<std::mutex> hold(mutex_);
            syncs_.push_back(Sync{std::this_thread::get_id(), loggingThread, info.st_ino, info.st_size, folder});
        };
        return {[record](int fd) { record(fd, false); }, [record](int fd) { record(fd, true); }};
    }

    std::vector<Sync> syncs() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return syncs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sync> syncs_;
};

// An output of its own writer queue, as the dispatcher sets one up, with its syncs recorded.
class RollingFileOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_ = LogWriterQueue::create("test.writer", [this](const LogMessage& entry) { output_->logMessage(entry); });
        auto manager = std::make_shared<LogFileManagerDefault>(folder_.path());
        manager->setMaximumNumberOfLogFiles(0);  // every rolled file stays to be read
        output_ = std::make_shared<RollingFileOutput>(manager, queue_, clock_, recorder_.diskSync());
        output_->setRollingFrequency(0);
    }

    void logError(const std::string& text) { queue_->sync(LogMessage{text, LogSeverity::error, kEntryTime, true}); }

    // The log files oldest first (their names carry the time they were started).
    std::vector<fs::path> logFiles() const {
        auto paths = output_->logFileManager()->unsortedLogFilePaths();
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // True once the syncs recorded satisfy `done`; gives up after a generous while, since they run in the
    // background after their delay.
    template <class Done>
    bool waitForSyncs(const Done& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(recorder_.syncs())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TemporaryDirectory folder_;
    ManualClock clock_{kEntryTime};
    SyncRecorder recorder_;
    std::shared_ptr<LogWriterQueue> queue_;
    std::shared_ptr<RollingFileOutput> output_;
};

// Error entries from several threads roll the file many times over: every entry is in some file once, each thread's
// in the order it logged them, no caller ever runs a sync, and every rolled file is synced whole before it is given
// up, on the writer's own thread.
TEST_F(RollingFileOutputTest, RollsUnderErrorsFromManyThreadsWithoutACallerEverSyncing) {
    output_->setMaximumFileSize(2048);
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            loggingThread = true;
            for (int i = 0; i < kEach; ++i) logError(std::to_string(t) + ":" + std::to_string(i) + std::string(40, 'x'));
        });
    }
    for (auto& thread : threads) thread.join();

    const auto files = logFiles();
    ASSERT_GT(files.size(), 10u);
    std::vector<int> next(kThreads, 0);
    std::map<ino_t, off_t> rolled;  // every file but the current one, with its final size
    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto contents = platform::readFile(files[f]);
        ASSERT_TRUE(contents.has_value());
        std::istringstream stream(platform::stringFromBytes(*contents));
        for (std::string line; std::getline(stream, line);) {
            const auto colon = line.find(':');
            ASSERT_NE(colon, std::string::npos) << line;
            const int thread = std::stoi(line.substr(0, colon));
            EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[thread]++) << line;
        }
        struct stat info {};
        ASSERT_EQ(::stat(files[f].c_str(), &info), 0);
        if (f + 1 < files.size()) rolled[info.st_ino] = info.st_size;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));

    const auto syncedWhole = [&](const std::vector<SyncRecorder::Sync>& syncs) {
        std::size_t found = 0;
        for (const auto& [inode, size] : rolled) {
            found += std::any_of(syncs.begin(), syncs.end(), [&, inode = inode, size = size](const auto& sync) {
                return !sync.folder && sync.inode == inode && sync.size == size;
            });
        }
        return found == rolled.size();
    };
    EXPECT_TRUE(waitForSyncs(syncedWhole));
    EXPECT_TRUE(waitForSyncs([](const auto& syncs) {
        return std::any_of(syncs.begin(), syncs.end(), [](const auto& sync) { return sync.folder; });
    }));
    for (const auto& sync : recorder_.syncs()) {
        EXPECT_FALSE(sync.onLoggingThread);
        EXPECT_NE(sync.thread, std::this_thread::get_id());
    }
}

// A burst of error entries costs one sync of the file, a delay after the first of them, and none on the callers.
TEST_F(RollingFileOutputTest, ABurstOfErrorsIsSyncedOnceAfterTheDelayAndNotByTheCallers) {
    const auto clock = std::make_shared<platform::ManualDispatchClock>();
    platform::DispatchClock::install(clock);
    struct Restore {
        ~Restore() { platform::DispatchClock::install(nullptr); }
    } restore;
    logError("first");  // a new file: the folder waits for its sync too
    for (int i = 0; i < 20; ++i) logError("more");
    queue_->flush();
    EXPECT_TRUE(recorder_.syncs().empty());

    clock->advance(RollingFileOutput::kSyncDelay);
    const auto fileAndFolder = [](const std::vector<SyncRecorder::Sync>& syncs) {
        const auto folders = std::count_if(syncs.begin(), syncs.end(), [](const auto& sync) { return sync.folder; });
        return folders == 1 && syncs.size() == 2;
    };
    EXPECT_TRUE(waitForSyncs(fileAndFolder));
    queue_->flush();
    EXPECT_TRUE(fileAndFolder(recorder_.syncs()));
    for (const auto& sync : recorder_.syncs()) EXPECT_NE(sync.thread, std::this_thread::get_id());
}

// synchronize() is the one call that waits for the disk: the current file and the folder, at once, on its caller.
TEST_F(RollingFileOutputTest, SynchronizeSyncsTheCurrentFileAndTheFolderOnItsCaller) {
    logError("entry");
    queue_->sync([this] { output_->synchronize(); });
    const auto path = logFiles().at(0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const auto syncs = recorder_.syncs();
    const auto mine = [&](bool folder) {
        return std::any_of(syncs.begin(), syncs.end(), [&](const auto& sync) {
            return sync.thread == std::this_thread::get_id() && sync.folder == folder &&
                   (folder || (sync.inode == info.st_ino && sync.size == info.st_size));
        });
    };
    EXPECT_TRUE(mine(false));
    EXPECT_TRUE(mine(true));
}

// A process that ends right after an error call, with a roll just before it or not, still finds the entry in the
// file: it is written before the call returns, whatever waits for its sync.
TEST_F(RollingFileOutputTest, ErrorEntryIsInTheFileWhenTheProcessEndsRightAfterTheCall) {
    for (const bool rollFirst : {false, true}) {
        SCOPED_TRACE(rollFirst ? "after a roll" : "no roll");
        TemporaryDirectory folder;
        CommandOptions options(ErrorOutput::merge);
        options.environment = {std::string("QUARNEL_LAST_WORDS=") + (rollFirst ? "roll" : "no-roll"),
                               "QUARNEL_LAST_WORDS_DB=" + folder.path().string()};
        const auto result = runCommand({selfExecutablePath()}, options);
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        std::string all;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (const auto contents = platform::readFile(entry.path())) all += platform::stringFromBytes(*contents);
        }
        EXPECT_NE(all.find("last words\n"), std::string::npos) << all;
    }
}

}  // namespace
}  // namespace velk::logger
