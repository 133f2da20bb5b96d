#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A point in time: seconds since 1970-01-01T00:00:00Z, as a double, like the platform's date values.
class Date {
public:
    // Seconds between 1970-01-01 and the platform's reference date 2001-01-01T00:00:00Z.
    static constexpr double kReferenceDateOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : secondsSince1970_(secondsSince1970) {}

    static Date now();
    // 0001-01-01T00:00:00Z, the "no real date" value.
    static constexpr Date distantPast() { return Date(-62135596800.0); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) {
        return Date(seconds + kReferenceDateOffset);
    }

    constexpr double timeIntervalSince1970() const { return secondsSince1970_; }
    constexpr double timeIntervalSinceReferenceDate() const { return secondsSince1970_ - kReferenceDateOffset; }
    constexpr double timeIntervalSince(Date other) const { return secondsSince1970_ - other.secondsSince1970_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(secondsSince1970_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double secondsSince1970_ = 0;
};

namespace iso8601 {
// "2024-05-01T12:34:56.789Z": UTC, always three fraction digits.
std::string formatWithMilliseconds(Date date);
// "2024-05-01T12:34:56Z": UTC, whole seconds.
std::string format(Date date);
// Reads RFC 3339 / ISO 8601 date-times with or without fractional seconds, with "Z" or a "+hh:mm" offset.
std::optional<Date> parse(std::string_view text);
}  // namespace iso8601

// Formats with a strftime-like pattern in the local time zone (TZ) or in UTC; "%f" is three fraction digits.
std::string formatLocal(Date date, std::string_view pattern);
std::string formatUtc(Date date, std::string_view pattern);

// The logging library's fixed formats.
// "2024/03/05 14:07:09:123 +0100": local time zone, milliseconds, then the zone offset (log line prefix).
std::string formatLogLineTimestamp(Date date);
// The same appended to text, which a writer reuses line after line: no text of its own to make and free.
void appendLogLineTimestamp(Date date, std::string& text);
// "2024-03-05--14-07-09-123": UTC (the creation time in a log file's name).
std::string formatLogFileNameTimestamp(Date date);

// Monotonic time to a few milliseconds, read without a system call: for deciding when to look again at
// something that is slow to look at (the system's time zone, a file).
std::chrono::nanoseconds coarseMonotonicTime();

// A clock that timing code reads, so tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    // Monotonic time for delays and time-outs.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    static const Clock& system();
};

}  // namespace platform
