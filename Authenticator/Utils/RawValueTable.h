#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quarnel {

// The raw texts of an enumeration's cases, looked up both ways.
template <typename Enum, std::size_t Count>
class RawValueTable {
public:
    using Entry = std::pair<Enum, const char*>;

    constexpr explicit RawValueTable(std::array<Entry, Count> entries) : entries_(entries) {}

    // The case's text; empty for a value outside the table.
    constexpr const char* rawValue(Enum value) const {
        for (const auto& [candidate, text] : entries_) {
            if (candidate == value) return text;
        }
        return "";
    }

    // The case whose text matches exactly, or, with a comparison given, the first it accepts.
    constexpr std::optional<Enum> fromRawValue(std::string_view text) const {
        return find([text](std::string_view raw) { return raw == text; });
    }
    template <typename Accept>
    constexpr std::optional<Enum> find(Accept accept) const {
        for (const auto& [value, raw] : entries_) {
            if (accept(std::string_view(raw))) return value;
        }
        return std::nullopt;
    }

private:
    std::array<Entry, Count> entries_;
};

}  // namespace quarnel
