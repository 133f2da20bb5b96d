#include "Platform/SystemLog.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Paths.h"

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace platform {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// Whether the journal's socket is there, looked at again at most once a second rather than for every line, so a
// busy logger costs no file-system lookup per line and still notices the journal coming or going.
bool journalAvailable() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kRecheckAfter = std::chrono::seconds(1);
    static std::atomic<Clock::rep> nextCheck{Clock::time_point::min().time_since_epoch().count()};
    static std::atomic<bool> available{false};
    const auto now = Clock::now().time_since_epoch().count();
    auto due = nextCheck.load(std::memory_order_acquire);
    // One caller looks; the others take the verdict it had until it has looked.
    if (now >= due && nextCheck.compare_exchange_strong(due, now + Clock::duration(kRecheckAfter).count())) {
        struct stat info {};
        available.store(::stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode), std::memory_order_release);
    }
    return available.load(std::memory_order_acquire);
}

const char* priorityName(SystemLog::Priority priority) {
    switch (priority) {
        case SystemLog::Priority::error:
            return "error";
        case SystemLog::Priority::defaultPriority:
            return "default";
        case SystemLog::Priority::info:
            return "info";
        case SystemLog::Priority::debug:
            return "debug";
    }
    return "default";
}

std::string field(std::string_view name, std::string_view value) {
    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
    return text;
}

bool writeToJournal(SystemLog::Priority priority, std::string_view subsystem, std::string_view category,
                    std::string_view message) {
    // sd_journal_sendv takes each field as it is, so a message may hold new lines and any bytes.
    const std::string fields[] = {
        field("MESSAGE", message),
        field("PRIORITY", std::to_string(static_cast<int>(priority))),
        field("SUBSYSTEM", subsystem),
        field("CATEGORY", category),
    };
    iovec vectors[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        vectors[i].iov_base = const_cast<char*>(fields[i].data());
        vectors[i].iov_len = fields[i].size();
    }
    return sd_journal_sendv(vectors, static_cast<int>(std::size(vectors))) == 0;
}

// Appends the line standard error takes for a message: "subsystem[category] <priority> message\n".
void appendStandardErrorLine(std::string& text, SystemLog::Priority priority, std::string_view subsystem,
                             std::string_view category, std::string_view message) {
    text.append(subsystem).append("[").append(category).append("] <").append(priorityName(priority)).append("> ");
    text.append(message).append("\n");
}

void writeToStandardError(std::string_view text) {
    // Nothing is left to report a failed write to.
    writeAll(STDERR_FILENO, text.data(), text.size());
}

void writeToStandardError(SystemLog::Priority priority, std::string_view subsystem, std::string_view category,
                          std::string_view message) {
    // One write per line, so lines from several threads do not interleave.
    std::string line;
    line.reserve(subsystem.size() + category.size() + message.size() + 16);
    appendStandardErrorLine(line, priority, subsystem, category, message);
    writeToStandardError(line);
}

// Never destroyed: pool threads may still log while the process exits.
std::mutex& sinkMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<const SystemLog::Sink>& installedSink() {
    static auto* sink = new std::shared_ptr<const SystemLog::Sink>();
    return *sink;
}

std::shared_ptr<const SystemLog::Sink> currentSink() {
    std::lock_guard lock(sinkMutex());
    return installedSink();
}

}  // namespace

void SystemLog::installSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    installedSink() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void SystemLog::write(Priority priority, std::string_view subsystem, std::string_view category,
                      std::string_view message) {
    const auto sink = currentSink();
    if (sink) {
        (*sink)(priority, subsystem, category, message);
        return;
    }
    if (journalAvailable() && writeToJournal(priority, subsystem, category, message)) return;
    writeToStandardError(priority, subsystem, category, message);
}

SystemLog::Lines::Lines(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SystemLog::Lines::add(Priority priority, std::string_view message) {
    const auto begin = text_.size();
    appendStandardErrorLine(text_, priority, subsystem_, category_, message);
    const auto end = text_.size();
    lines_.push_back({priority, begin, end - 1 - message.size(), end});
}

void SystemLog::Lines::clear() {
    // A burst may have grown the buffers far beyond what a steady stream needs; they are not kept at that size.
    if (text_.capacity() > kKeptCapacity) {
        text_ = std::string();
        lines_ = std::vector<Line>();
    }
    text_.clear();
    lines_.clear();
}

void SystemLog::write(const Lines& lines) {
    if (lines.empty()) return;
    const auto message = [&](const Lines::Line& line) {
        return std::string_view(lines.text_).substr(line.messageBegin, line.end - 1 - line.messageBegin);
    };
    if (const auto sink = currentSink()) {
        for (const auto& line : lines.lines_) (*sink)(line.priority, lines.subsystem_, lines.category_, message(line));
        return;
    }
    if (!journalAvailable()) {
        // As few writes as the lines fit in, each of whole lines and at most PIPE_BUF long unless one line is longer
        // by itself: a pipe takes such a write whole, so lines written from elsewhere still never land inside one.
        std::size_t chunkBegin = 0;
        for (const auto& line : lines.lines_) {
            if (line.end - chunkBegin > PIPE_BUF && line.begin > chunkBegin) {
                writeToStandardError(std::string_view(lines.text_).substr(chunkBegin, line.begin - chunkBegin));
                chunkBegin = line.begin;
            }
        }
        writeToStandardError(std::string_view(lines.text_).substr(chunkBegin));
        return;
    }
    for (const auto& line : lines.lines_) {
        if (!writeToJournal(line.priority, lines.subsystem_, lines.category_, message(line))) {
            writeToStandardError(std::string_view(lines.text_).substr(line.begin, line.end - line.begin));
        }
    }
}

}  // namespace platform
