/*
 * Turns each event into one line of JSON and appends it to a local file whose size is bounded. An
 * event is built with no file lock held; one in-process mutex and then a lock shared between
 * processes cover the append, the size check and any trim. The properties of the installation sit
 * behind a mutex of their own, so setting one does not wait for disk work.
 */
#include "Platform/UsageReporter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/AppMetadata.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"
#include "Platform/SystemLog.h"
#include "Platform/NeverDestroyed.h"

namespace platform {

namespace {

constexpr std::string_view kLogCategory = "UsageReporter";

void reportFailure(std::string_view what) {
    // Reads errno, so it must be called before anything else can overwrite the failed call's code.
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", kLogCategory,
                     std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::shared_ptr<UsageReporter> UsageReporter::shared() {
    // The container is looked up once, on first use; the answer, even an absent one, holds for the
    // life of the process.
    static const auto& reporter = platform::neverDestroyed([] {
        std::optional<std::filesystem::path> file;
        if (auto container = AppGroup::containerUrl(AppMetadata::applicationGroup())) {
            file = *container / "Reports" / "usage-events.jsonl";
        }
        return std::make_shared<UsageReporter>(file);
    }());
    return reporter;
}

// The clock is held by reference and must outlive the reporter.
UsageReporter::UsageReporter(std::optional<std::filesystem::path> file, std::uint64_t maximumFileSize,
                             const Clock& clock)
    : file_(std::move(file)), maximumFileSize_(maximumFileSize), clock_(clock) {}

void UsageReporter::trackEvent(const std::string& eventName, const std::map<std::string, std::string>& properties) {
    // append() dereferences file_ unchecked and relies on this test.
    if (!file_) {
        return;
    }
    json::OrderedJson event;
    event["time"] = iso8601::formatWithMilliseconds(clock_.now());
    event["event"] = eventName;
    // Set up front so that an event without properties still writes an empty object.
    event["properties"] = json::OrderedJson::object();
    for (const auto& [key, value] : properties) {
        event["properties"][key] = value;
    }
    if (const auto installation = userProperties(); !installation.empty()) {
        event["userProperties"] = json::OrderedJson::object();
        for (const auto& [key, value] : installation) {
            event["userProperties"][key] = value;
        }
    }
    // Replacing invalid UTF-8 keeps one bad text from losing the whole event.
    append(event.dump(-1, ' ', false, json::OrderedJson::error_handler_t::replace) + "\n");
}

void UsageReporter::setUserProperty(const std::string& name, const std::string& value) {
    std::lock_guard guard(userPropertiesMutex_);
    userProperties_[name] = value;
}

std::map<std::string, std::string> UsageReporter::userProperties() const {
    std::lock_guard guard(userPropertiesMutex_);
    return userProperties_;
}

void UsageReporter::append(const std::string& line) {
    std::lock_guard guard(mutex_);
    if (!createDirectories(file_->parent_path())) {
        reportFailure("cannot make the reports folder");
        return;
    }
    const auto lockPath = file_->string() + ".lock";
    // Stays in scope past trim(), so no other process can append between the read and the
    // replacement.
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
        reportFailure("cannot lock the usage events");
        return;
    }
    struct stat status {};
    {
        // Opened anew for each event, since trim() replaces the file.
        FileDescriptor out(::open(file_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (!out || !writeAll(out.get(), line.data(), line.size()) || ::fstat(out.get(), &status) != 0) {
            reportFailure("cannot record a usage event");
            return;
        }
    }
    if (static_cast<std::uint64_t>(status.st_size) > maximumFileSize_) {
        trim();
    }
}

void UsageReporter::trim() const {
    const auto contents = readFile(*file_);
    if (!contents) {
        reportFailure("cannot read the usage events");
        return;
    }
    // Start after the first line break from which the rest fits in half the limit.
    const std::size_t keep = static_cast<std::size_t>(maximumFileSize_ / 2);
    // With a limit of 20 and three 8-byte lines, start goes from 14 to 16 and the last line stays.
    // A last line longer than half the limit leaves the file empty.
    std::size_t start = contents->size() > keep ? contents->size() - keep : 0;
    if (start > 0) {
        while (start < contents->size() && (*contents)[start - 1] != '\n') ++start;
    }
    if (!writeFileAtomically(*file_, Bytes(contents->begin() + static_cast<std::ptrdiff_t>(start), contents->end()))) {
        reportFailure("cannot trim the usage events");
    }
}

}  // namespace platform
