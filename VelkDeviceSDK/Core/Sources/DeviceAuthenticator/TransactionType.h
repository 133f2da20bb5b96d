#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace velk::sdk {

// The kinds of transaction a method accepts: a set of flags over a signed 64-bit value. Every operation
// works on the raw bits, unknown bits included.
class TransactionType {
public:
    static const TransactionType LOGIN;  // 1
    static const TransactionType CIBA;   // 2

    constexpr TransactionType() = default;
    constexpr explicit TransactionType(std::int64_t rawValue) : rawValue_(rawValue) {}
    // The union of the members.
    constexpr TransactionType(std::initializer_list<TransactionType> members) {
        for (auto member : members) rawValue_ |= member.rawValue_;
    }

    constexpr std::int64_t rawValue() const { return rawValue_; }

    constexpr TransactionType operator|(TransactionType other) const {
        return TransactionType(rawValue_ | other.rawValue_);
    }
    constexpr TransactionType operator&(TransactionType other) const {
        return TransactionType(rawValue_ & other.rawValue_);
    }
    constexpr TransactionType operator^(TransactionType other) const {
        return TransactionType(rawValue_ ^ other.rawValue_);
    }
    constexpr TransactionType& operator|=(TransactionType other) {
        rawValue_ |= other.rawValue_;
        return *this;
    }
    constexpr TransactionType& operator&=(TransactionType other) {
        rawValue_ &= other.rawValue_;
        return *this;
    }
    constexpr TransactionType& operator^=(TransactionType other) {
        rawValue_ ^= other.rawValue_;
        return *this;
    }

    constexpr bool isEmpty() const { return rawValue_ == 0; }
    constexpr bool contains(TransactionType member) const { return (rawValue_ & member.rawValue_) == member.rawValue_; }
    constexpr bool isSubset(TransactionType other) const { return (rawValue_ & ~other.rawValue_) == 0; }
    constexpr bool isSuperset(TransactionType other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(TransactionType other) const { return (rawValue_ & other.rawValue_) == 0; }

    // Adds the member; true when it was not wholly contained before.
    constexpr bool insert(TransactionType member) {
        const bool inserted = !contains(member);
        rawValue_ |= member.rawValue_;
        return inserted;
    }
    // Removes the member; answers what of it the set held, none when nothing.
    constexpr std::optional<TransactionType> remove(TransactionType member) {
        const TransactionType removed = *this & member;
        rawValue_ &= ~member.rawValue_;
        return removed.isEmpty() ? std::nullopt : std::optional<TransactionType>(removed);
    }
    // Adds the member; answers what of it the set held before, none when nothing.
    constexpr std::optional<TransactionType> update(TransactionType member) {
        const TransactionType previous = *this & member;
        rawValue_ |= member.rawValue_;
        return previous.isEmpty() ? std::nullopt : std::optional<TransactionType>(previous);
    }

    constexpr bool operator==(const TransactionType&) const = default;

private:
    std::int64_t rawValue_ = 0;
};

inline constexpr TransactionType TransactionType::LOGIN(std::int64_t{1});
inline constexpr TransactionType TransactionType::CIBA(std::int64_t{2});

}  // namespace velk::sdk
