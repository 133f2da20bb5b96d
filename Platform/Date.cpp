#include "Platform/Date.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// A date split into whole seconds since 1970 and milliseconds into that second. The date is first
// rounded to the microsecond so that a value such as 56.789 (stored as 56.78899999...) still shows
// 789 milliseconds; milliseconds are then truncated, never rounded up into the next second.
struct SplitTime {
    std::int64_t seconds = 0;
    int milliseconds = 0;
};

SplitTime split(Date date) {
    double microseconds = std::round(date.timeIntervalSince1970() * 1e6);
    // Dates beyond what a 64-bit count of microseconds can hold are clamped rather than overflowing.
    constexpr double kLimit = 9.2e18;
    if (!(microseconds < kLimit)) {
        microseconds = std::isnan(microseconds) ? 0 : kLimit;
    } else if (microseconds < -kLimit) {
        microseconds = -kLimit;
    }
    auto total = static_cast<std::int64_t>(microseconds);
    std::int64_t milliseconds = total / 1000 - (total % 1000 < 0 ? 1 : 0);
    std::int64_t seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    return {seconds, static_cast<int>(milliseconds - seconds * 1000)};
}

// Proleptic Gregorian calendar on 64-bit day counts (days since 1970-01-01), so no date that a
// Date can hold wraps around.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::string twoDigits(unsigned value) {
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string threeDigits(int value) {
    return std::string{static_cast<char>('0' + value / 100 % 10), static_cast<char>('0' + value / 10 % 10),
                       static_cast<char>('0' + value % 10)};
}

std::string formatIso(Date date, bool withMilliseconds) {
    SplitTime time = split(date);
    std::int64_t days = time.seconds / 86400 - (time.seconds % 86400 < 0 ? 1 : 0);
    auto secondOfDay = static_cast<unsigned>(time.seconds - days * 86400);
    CivilDate civil = civilFromDays(days);
    std::string yearText = std::to_string(civil.year < 0 ? -civil.year : civil.year);
    if (yearText.size() < 4) {
        yearText.insert(0, 4 - yearText.size(), '0');
    }
    std::string text = (civil.year < 0 ? "-" : "") + yearText + "-" + twoDigits(civil.month) + "-" +
                       twoDigits(civil.day) + "T" + twoDigits(secondOfDay / 3600) + ":" +
                       twoDigits(secondOfDay / 60 % 60) + ":" + twoDigits(secondOfDay % 60);
    if (withMilliseconds) {
        text += "." + threeDigits(time.milliseconds);
    }
    return text + "Z";
}

// Reads exactly `count` ASCII digits at `position`.
bool readDigits(std::string_view text, std::size_t& position, std::size_t count, int& value) {
    if (position + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

bool expect(std::string_view text, std::size_t& position, char wanted) {
    if (position < text.size() && text[position] == wanted) {
        ++position;
        return true;
    }
    return false;
}

// The process's local time zone. tzset() reads TZ and the system's zone file (a stat of /etc/localtime at
// least) on every call, and localtime_r alone keeps the zone it read first; so the zone is loaded again at once
// when TZ names another zone, and otherwise at most once a second, which is how soon a change of the system's
// zone shows.
class LocalTimeZone {
public:
    static LocalTimeZone& shared() {
        // Never destroyed: worker threads may still format dates while the process exits.
        static LocalTimeZone* const zone = new LocalTimeZone();
        return *zone;
    }

    bool split(std::time_t seconds, std::tm& fields) {
        refresh();
        return localtime_r(&seconds, &fields) != nullptr;
    }

    // Loads the zone again when it may have changed; answers how many times it has been loaded, so that a text
    // made from one load can tell when it no longer holds. A thread that has seen the current load, with the same
    // TZ, less than a recheck ago takes no lock: a log line costs a look at the environment and the coarse clock.
    std::uint64_t refresh() {
        struct Seen {
            std::uint64_t load = 0;  // 0: nothing seen
            std::chrono::nanoseconds checkedAt{};
            bool hasVariable = false;
            std::array<char, 64> variable{};  // a longer TZ is never kept, so it always takes the lock
            std::size_t variableLength = 0;
        };
        // Plain data: a thread's objects with destructors are gone before the exit handlers run, which still log.
        thread_local Seen seen;
        const char* variable = std::getenv("TZ");
        const auto now = coarseMonotonicTime();
        const bool sameVariable =
            variable ? seen.hasVariable && std::string_view(variable) ==
                                               std::string_view(seen.variable.data(), seen.variableLength)
                     : !seen.hasVariable;
        if (seen.load != 0 && sameVariable && now - seen.checkedAt < kSystemZoneRecheck &&
            loads_.load(std::memory_order_acquire) == seen.load) {
            return seen.load;
        }
        std::lock_guard lock(mutex_);
        const bool variableChanged =
            loads_ == 0 || (variable ? !loadedVariable_ || *loadedVariable_ != variable : loadedVariable_.has_value());
        if (variableChanged || now - loadedAt_ >= kSystemZoneRecheck) {
            tzset();
            loadedAt_ = now;
            loadedVariable_ = variable ? std::optional<std::string>(variable) : std::nullopt;
            loads_.store(loads_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
        const auto load = loads_.load(std::memory_order_relaxed);
        const std::string_view kept = variable ? std::string_view(variable) : std::string_view();
        if (kept.size() <= seen.variable.size()) {
            std::copy(kept.begin(), kept.end(), seen.variable.begin());
            seen.variableLength = kept.size();
            seen.hasVariable = variable != nullptr;
            // Counted from the zone's load, so that every thread looks again within a recheck of it.
            seen.checkedAt = loadedAt_;
            seen.load = load;
        } else {
            seen.load = 0;
        }
        return load;
    }

private:
    static constexpr std::chrono::seconds kSystemZoneRecheck{1};

    std::mutex mutex_;
    std::atomic<std::uint64_t> loads_{0};  // written under mutex_
    std::chrono::nanoseconds loadedAt_{};
    std::optional<std::string> loadedVariable_;
};

std::string format(Date date, std::string_view pattern, bool local) {
    SplitTime time = split(date);
    std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm fields{};
    if (local) {
        if (!LocalTimeZone::shared().split(seconds, fields)) {
            return {};
        }
    } else if (!gmtime_r(&seconds, &fields)) {
        return {};
    }
    // Expand "%f" ourselves and leave every other conversion (and "%%") to strftime.
    std::string expanded;
    expanded.reserve(pattern.size() + 8);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'f') {
                expanded += threeDigits(time.milliseconds);
            } else {
                expanded += pattern.substr(i, 2);
            }
            ++i;
        } else {
            expanded += pattern[i];
        }
    }
    if (expanded.empty()) {
        return {};
    }
    // strftime answers 0 both for "too small" and for an empty result; grow a few times, then stop.
    std::vector<char> buffer(expanded.size() * 4 + 64);
    for (int attempt = 0; attempt < 6; ++attempt) {
        // The pattern is a strftime format written by our own callers, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::size_t length = std::strftime(buffer.data(), buffer.size(), expanded.c_str(), &fields);
#pragma GCC diagnostic pop
        if (length > 0) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

class SystemClock final : public Clock {
public:
    Date now() const override { return Date::now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Date Date::now() {
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date(std::chrono::duration<double>(sinceEpoch).count());
}

namespace iso8601 {

std::string formatWithMilliseconds(Date date) {
    return formatIso(date, true);
}

std::string format(Date date) {
    return formatIso(date, false);
}

std::optional<Date> parse(std::string_view text) {
    std::size_t position = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, position, 4, year) || !expect(text, position, '-') || !readDigits(text, position, 2, month) ||
        !expect(text, position, '-') || !readDigits(text, position, 2, day)) {
        return std::nullopt;
    }
    if (!expect(text, position, 'T') && !expect(text, position, 't')) {
        return std::nullopt;
    }
    if (!readDigits(text, position, 2, hour) || !expect(text, position, ':') ||
        !readDigits(text, position, 2, minute) || !expect(text, position, ':') ||
        !readDigits(text, position, 2, second)) {
        return std::nullopt;
    }
    double fraction = 0;
    if (expect(text, position, '.')) {
        double scale = 0.1;
        std::size_t digits = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            fraction += (text[position] - '0') * scale;
            scale /= 10;
            ++position;
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
    }
    int offsetMinutes = 0;
    if (expect(text, position, 'Z') || expect(text, position, 'z')) {
        // UTC
    } else if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        int sign = text[position] == '-' ? -1 : 1;
        ++position;
        int offsetHours = 0, offsetMinutesPart = 0;
        if (!readDigits(text, position, 2, offsetHours)) {
            return std::nullopt;
        }
        expect(text, position, ':');
        if (!readDigits(text, position, 2, offsetMinutesPart) || offsetHours > 23 || offsetMinutesPart > 59) {
            return std::nullopt;
        }
        offsetMinutes = sign * (offsetHours * 60 + offsetMinutesPart);
    } else {
        return std::nullopt;
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return Date(static_cast<double>(seconds) + fraction);
}

}  // namespace iso8601

std::string formatLocal(Date date, std::string_view pattern) {
    return format(date, pattern, true);
}

std::string formatUtc(Date date, std::string_view pattern) {
    return format(date, pattern, false);
}

void appendLogLineTimestamp(Date date, std::string& text) {
    // Only the milliseconds change within a second: the text around them is made once per second (and again when
    // the zone is loaded anew), per thread, so a line costs no strftime. The logger's writer is one thread. Kept in
    // plain arrays: a thread's objects with destructors are gone before the exit handlers run, which still log.
    struct SecondText {
        std::uint64_t zoneLoad = 0;  // 0: nothing kept
        std::int64_t second = 0;
        std::array<char, 48> beforeMilliseconds{};  // "2024/03/05 14:07:09:"
        std::size_t beforeLength = 0;
        std::array<char, 16> afterMilliseconds{};  // " +0100"
        std::size_t afterLength = 0;
    };
    thread_local SecondText kept;
    const SplitTime time = split(date);
    const std::uint64_t zoneLoad = LocalTimeZone::shared().refresh();
    if (kept.zoneLoad != zoneLoad || kept.second != time.seconds) {
        const Date second(static_cast<double>(time.seconds));
        const std::string before = formatLocal(second, "%Y/%m/%d %H:%M:%S:");
        const std::string after = formatLocal(second, " %z");
        kept.zoneLoad = 0;
        if (before.empty() || after.empty()) return;  // beyond what the zone can split
        if (before.size() > kept.beforeMilliseconds.size() || after.size() > kept.afterMilliseconds.size()) {
            text.append(before).append(threeDigits(time.milliseconds)).append(after);  // a year too long to keep
            return;
        }
        std::copy(before.begin(), before.end(), kept.beforeMilliseconds.begin());
        kept.beforeLength = before.size();
        std::copy(after.begin(), after.end(), kept.afterMilliseconds.begin());
        kept.afterLength = after.size();
        kept.zoneLoad = zoneLoad;
        kept.second = time.seconds;
    }
    text.append(kept.beforeMilliseconds.data(), kept.beforeLength)
        .append(threeDigits(time.milliseconds))
        .append(kept.afterMilliseconds.data(), kept.afterLength);
}

std::string formatLogLineTimestamp(Date date) {
    std::string text;
    appendLogLineTimestamp(date, text);
    return text;
}

std::string formatLogFileNameTimestamp(Date date) {
    return formatUtc(date, "%Y-%m-%d--%H-%M-%S-%f");
}

std::chrono::nanoseconds coarseMonotonicTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

const Clock& Clock::system() {
    // Never destroyed: worker threads may still read the time while the process exits.
    static const SystemClock* const clock = new SystemClock();
    return *clock;
}

}  // namespace platform
