#pragma once

// Test support: environment variables set (or unset) for the life of an object and put back as they were
// afterwards. Header-only; used by test binaries only.
//
// The environment belongs to the whole process: change it only where no other thread of the test reads it.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>

namespace quarnel::testsupport {

class ScopedEnvironment {
public:
    // Sets the variable to value, or removes it for the scope when value is std::nullopt.
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(previous_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> previous_;
};

// TZ for the scope, taken into account at once (tzset) and again when the old zone comes back. POSIX zone
// strings ("<+01>-1") keep a test independent of the installed zone database.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        variable_.emplace("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone() {
        variable_.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironment> variable_;
};

}  // namespace quarnel::testsupport
