/*
 * Stores a log file's creation date and archived mark in extended attributes and reads them back.
 * The date is written through an open descriptor but read by path, falling back to the file
 * system's own times when no valid value is recorded. The functions that take a path do not follow
 * a symbolic link.
 */
#include "VelkLogger/FileLoggers/Backend/LogFileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <charconv>
#include <cmath>
#include <string>

namespace velk::logger::logfile {

namespace {

constexpr const char* kCreationDateAttribute = "user.quarnel.log.created";
constexpr const char* kArchivedAttribute = "user.quarnel.log.archived";

platform::Date dateFrom(const struct statx_timestamp& time) {
    return platform::Date(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9);
}

std::optional<platform::Date> recordedCreationDate(const std::filesystem::path& path) {
    char buffer[64];
    // A value longer than the buffer makes the call fail, and counts as no record just like an
    // empty or missing one.
    const ssize_t length = ::lgetxattr(path.c_str(), kCreationDateAttribute, buffer, sizeof buffer);
    if (length <= 0) return std::nullopt;
    // Milliseconds since 1970 as decimal text.
    long long milliseconds = 0;
    const auto [end, error] = std::from_chars(buffer, buffer + length, milliseconds);
    // The whole value must be a number: "1700x" is rejected, not read as 1700.
    if (error != std::errc() || end != buffer + length) return std::nullopt;
    return platform::Date(static_cast<double>(milliseconds) / 1000.0);
}

}  // namespace

bool setCreationDate(int fd, platform::Date date) {
    // Rounded to the nearest millisecond: 12.3456 seconds is stored as "12346" and read back as
    // 12.346.
    const auto text = std::to_string(std::llround(date.timeIntervalSince1970() * 1000.0));
    return ::fsetxattr(fd, kCreationDateAttribute, text.data(), text.size(), 0) == 0;
}

platform::Date creationDate(const std::filesystem::path& path) {
    if (const auto recorded = recordedCreationDate(path)) return *recorded;
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) == 0) {
        // statx can succeed without a birth time; the mask tells which fields were filled in.
        if (info.stx_mask & STATX_BTIME) return dateFrom(info.stx_btime);
        if (info.stx_mask & STATX_MTIME) return dateFrom(info.stx_mtime);
    }
    return platform::Date();
}

bool setArchived(const std::filesystem::path& path) {
    return ::lsetxattr(path.c_str(), kArchivedAttribute, "1", 1, 0) == 0;
}

bool isArchived(const std::filesystem::path& path) {
    char value = 0;
    return ::lgetxattr(path.c_str(), kArchivedAttribute, &value, 1) == 1 && value == '1';
}

}  // namespace velk::logger::logfile
