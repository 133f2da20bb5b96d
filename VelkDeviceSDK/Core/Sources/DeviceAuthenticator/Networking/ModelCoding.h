#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Json.h"

// Strict readers that the SDK's JSON records share on top of platform::json: unsigned integers,
// object checks for nested records and array elements, enumerations written as texts, and error texts
// that name where in a document a value was wrong.
namespace velk::sdk::coding {

// The texts that stand for the cases of an enumeration in a document.
template <class Enum, std::size_t N>
using TextTable = std::array<std::pair<Enum, const char*>, N>;

// The text of `value`, or "" when the table does not list it.
template <class Enum, std::size_t N>
const char* textOf(const TextTable<Enum, N>& table, Enum value) {
    for (const auto& [candidate, text] : table) {
        if (candidate == value) return text;
    }
    return "";
}

// The case that `text` stands for, or none.
template <class Enum, std::size_t N>
std::optional<Enum> caseOf(const TextTable<Enum, N>& table, std::string_view text) {
    for (const auto& [candidate, candidateText] : table) {
        if (text == candidateText) return candidate;
    }
    return std::nullopt;
}

// A JSON number that fits an unsigned 64-bit integer; a negative, fractional or oversized number, or any
// other kind of value, throws platform::json::DecodingError naming `what`.
std::uint64_t asUInt64(const nlohmann::json& value, std::string_view what);
std::uint64_t requireUInt64(const nlohmann::json& object, std::string_view key);
// Missing and null read as no value.
std::optional<std::uint64_t> optionalUInt64(const nlohmann::json& object, std::string_view key);

// The value itself when it is an object, else DecodingError naming `what`.
const nlohmann::json& asObject(const nlohmann::json& value, std::string_view what);

// The member, or null when it is missing or null; DecodingError when `object` is not an object.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key);

// Runs `read` and puts `where` in front of the message of any DecodingError it throws, so that an error
// deep inside a record says which member held the bad value ("_embedded.methods[1]: ...").
template <class Read>
auto within(std::string_view where, Read&& read) -> decltype(read()) {
    try {
        return std::forward<Read>(read)();
    } catch (const platform::json::DecodingError& error) {
        throw platform::json::DecodingError(std::string(where) + ": " + error.what());
    }
}

// "name[index]", for errors inside arrays.
std::string element(std::string_view name, std::size_t index);

// Every element of a JSON array read by `read`, in order; an error inside one names it ("name[index]: ...").
template <class Read>
auto decodeElements(const nlohmann::json& array, std::string_view name, Read&& read)
    -> std::vector<decltype(read(array))> {
    std::vector<decltype(read(array))> elements;
    elements.reserve(array.size());
    for (std::size_t index = 0; index < array.size(); ++index) {
        elements.push_back(within(element(name, index), [&] { return read(array[index]); }));
    }
    return elements;
}

}  // namespace velk::sdk::coding
