#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velk::logger {

// The level of an event and of a destination: a set of bits over one signed 64-bit value.
//
// Five bits carry meaning (16 error, 8 uiEvent, 4 warning, 2 info, 1 debug); every named level also
// holds all the less verbose ones, so `warning` is 28 and `all` equals `debug` (31). Any other bit is
// kept and takes part in every operation.
class VelkLoggerLogLevel {
public:
    static const VelkLoggerLogLevel off;
    static const VelkLoggerLogLevel error;
    static const VelkLoggerLogLevel uiEvent;
    static const VelkLoggerLogLevel warning;
    static const VelkLoggerLogLevel info;
    static const VelkLoggerLogLevel debug;
    static const VelkLoggerLogLevel all;

    // The empty level.
    constexpr VelkLoggerLogLevel() = default;
    constexpr explicit VelkLoggerLogLevel(std::int64_t rawValue) : rawValue_(rawValue) {}
    // The union of the given levels.
    constexpr VelkLoggerLogLevel(std::initializer_list<VelkLoggerLogLevel> levels) {
        for (const auto& level : levels) rawValue_ |= level.rawValue_;
    }
    explicit VelkLoggerLogLevel(const std::vector<VelkLoggerLogLevel>& levels) {
        for (const auto& level : levels) rawValue_ |= level.rawValue_;
    }

    constexpr std::int64_t rawValue() const { return rawValue_; }

    constexpr VelkLoggerLogLevel unionWith(VelkLoggerLogLevel other) const {
        return VelkLoggerLogLevel(rawValue_ | other.rawValue_);
    }
    constexpr VelkLoggerLogLevel intersection(VelkLoggerLogLevel other) const {
        return VelkLoggerLogLevel(rawValue_ & other.rawValue_);
    }
    constexpr VelkLoggerLogLevel symmetricDifference(VelkLoggerLogLevel other) const {
        return VelkLoggerLogLevel(rawValue_ ^ other.rawValue_);
    }
    constexpr VelkLoggerLogLevel subtracting(VelkLoggerLogLevel other) const {
        return VelkLoggerLogLevel(rawValue_ & ~other.rawValue_);
    }

    // True when every bit of `member` is set here.
    constexpr bool contains(VelkLoggerLogLevel member) const { return (member.rawValue_ & ~rawValue_) == 0; }
    constexpr bool isSubset(VelkLoggerLogLevel other) const { return other.contains(*this); }
    constexpr bool isSuperset(VelkLoggerLogLevel other) const { return contains(other); }
    constexpr bool isDisjoint(VelkLoggerLogLevel other) const { return (rawValue_ & other.rawValue_) == 0; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }

    // In-place forms. `insert` and `remove` answer whether the set changed.
    constexpr bool insert(VelkLoggerLogLevel member) {
        const bool changed = !contains(member);
        rawValue_ |= member.rawValue_;
        return changed;
    }
    constexpr bool remove(VelkLoggerLogLevel member) {
        const bool changed = (rawValue_ & member.rawValue_) != 0;
        rawValue_ &= ~member.rawValue_;
        return changed;
    }
    constexpr void update(VelkLoggerLogLevel member) { rawValue_ |= member.rawValue_; }
    constexpr void formUnion(VelkLoggerLogLevel other) { rawValue_ |= other.rawValue_; }
    constexpr void formIntersection(VelkLoggerLogLevel other) { rawValue_ &= other.rawValue_; }
    constexpr void formSymmetricDifference(VelkLoggerLogLevel other) { rawValue_ ^= other.rawValue_; }
    constexpr void subtract(VelkLoggerLogLevel other) { rawValue_ &= ~other.rawValue_; }

    constexpr VelkLoggerLogLevel operator|(VelkLoggerLogLevel other) const { return unionWith(other); }
    constexpr VelkLoggerLogLevel operator&(VelkLoggerLogLevel other) const { return intersection(other); }
    constexpr VelkLoggerLogLevel operator^(VelkLoggerLogLevel other) const { return symmetricDifference(other); }
    constexpr bool operator==(const VelkLoggerLogLevel& other) const = default;

private:
    std::int64_t rawValue_ = 0;
};

inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::off(std::int64_t{0});
inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::error(std::int64_t{16});
inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::uiEvent(VelkLoggerLogLevel::error.rawValue() | 8);
inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::warning(VelkLoggerLogLevel::uiEvent.rawValue() | 4);
inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::info(VelkLoggerLogLevel::warning.rawValue() | 2);
inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::debug(VelkLoggerLogLevel::info.rawValue() | 1);
inline constexpr VelkLoggerLogLevel VelkLoggerLogLevel::all{VelkLoggerLogLevel::debug, VelkLoggerLogLevel::info,
                                                            VelkLoggerLogLevel::warning, VelkLoggerLogLevel::uiEvent,
                                                            VelkLoggerLogLevel::error};

}  // namespace velk::logger
