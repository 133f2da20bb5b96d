#include "VelkLogger/VelkLoggerConsoleLogger.h"

#include <mutex>
#include <utility>

#include "Platform/AppMetadata.h"
#include "VelkLogger/AdaptiveMutex.h"
#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"

namespace velk::logger {

// The lines logged and not yet written. The logging threads append to `gathering_` and wake the writer once per
// batch; whoever writes swaps it with `writing_` and writes that, so a steady stream reuses both buffers and the
// writer frees nothing the logging threads allocated. Writing holds `writeMutex_` from the swap to the end of the
// write, so batches go out one at a time and in the order their lines were logged.
class VelkLoggerConsoleLogger::GatheredLines : public std::enable_shared_from_this<GatheredLines> {
public:
    GatheredLines()
        // The application's default log: its bundle identifier, no category of its own.
        : writer_(LogDispatcher::shared().writerQueue()),
          gathering_(std::string(platform::AppMetadata::bundleIdentifier()), "default"),
          writing_(gathering_) {}

    void add(platform::SystemLog::Priority priority, std::string_view line) {
        if (priority == platform::SystemLog::Priority::error) {
            // Out, with every line gathered before it, when the call returns: a crash right after loses none.
            // Written here rather than by draining the shared writer, which would also write the file's entries.
            writeGathered([&] { gathering_.add(priority, line); });
            return;
        }
        bool wakeWriter = false;
        {
            std::lock_guard<AdaptiveMutex> hold(gatherMutex_);
            gathering_.add(priority, line);
            wakeWriter = !std::exchange(isWriteQueued_, true);
        }
        if (wakeWriter) writer_->async([self = shared_from_this()] { self->writeGathered([] {}); });
    }

private:
    // Writes what is gathered once `addLast` (under gatherMutex_) has added its line to it.
    template <class AddLast>
    void writeGathered(const AddLast& addLast) {
        std::lock_guard<AdaptiveMutex> writing(writeMutex_);
        {
            std::lock_guard<AdaptiveMutex> hold(gatherMutex_);
            addLast();
            if (gathering_.empty()) return;
            std::swap(gathering_, writing_);
            isWriteQueued_ = false;
        }
        platform::SystemLog::write(writing_);
        writing_.clear();
    }

    const std::shared_ptr<LogWriterQueue> writer_;
    AdaptiveMutex gatherMutex_;
    platform::SystemLog::Lines gathering_;  // guarded by gatherMutex_
    bool isWriteQueued_ = false;            // guarded by gatherMutex_: the writer is woken for what is gathered
    AdaptiveMutex writeMutex_;
    platform::SystemLog::Lines writing_;  // guarded by writeMutex_
};

VelkLoggerConsoleLogger::VelkLoggerConsoleLogger(std::string identifier, const VelkLoggerLogLevel& level,
                                                 const std::optional<LogProperties>& defaultProperties)
    : VelkLoggerDestinationBase(std::move(identifier), level, defaultProperties),
      lines_(std::make_shared<GatheredLines>()) {}

platform::SystemLog::Priority VelkLoggerConsoleLogger::priority(const VelkLoggerLogLevel& level) {
    using Priority = platform::SystemLog::Priority;
    switch (level.rawValue()) {
        case VelkLoggerLogLevel::debug.rawValue():
            return Priority::debug;
        case VelkLoggerLogLevel::info.rawValue():
        case VelkLoggerLogLevel::uiEvent.rawValue():
            return Priority::info;
        case VelkLoggerLogLevel::error.rawValue():
        case VelkLoggerLogLevel::warning.rawValue():
            return Priority::error;
        default:
            return Priority::defaultPriority;
    }
}

void VelkLoggerConsoleLogger::log(const VelkLoggerLogLevel& level, const std::string& eventName,
                                  const std::optional<std::string>& message, const std::optional<LogProperties>&,
                                  const std::string& file, std::int64_t line, const std::string& funcName) {
    logEvent(level, LogEventTexts{eventName, borrowedMessage(message), file, line, funcName}, std::nullopt);
}

void VelkLoggerConsoleLogger::logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                                       const std::optional<LogProperties>&) {
    std::string scratch;
    lines_->add(priority(level), eventLine(level, texts, scratch));
}

}  // namespace velk::logger
