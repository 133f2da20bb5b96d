#pragma once

#include <cstdint>

namespace platform {

// Where a call was written, captured as a default argument: `SourceLocation where = SourceLocation::current()`
// records the caller's file, line and function. Our own type on the compilers' builtins, because clang 14 (the
// fuzzing compiler) cannot use the standard library's std::source_location.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        return SourceLocation(file, line, function);
    }

    constexpr const char* fileName() const noexcept {
        return file_;
    }
    constexpr std::uint32_t line() const noexcept {
        return line_;
    }
    constexpr const char* functionName() const noexcept {
        return function_;
    }

private:
    constexpr SourceLocation(const char* file, std::uint32_t line, const char* function) noexcept
        : file_(file), line_(line), function_(function) {}

    const char* file_;
    std::uint32_t line_;
    const char* function_;
};

}  // namespace platform
