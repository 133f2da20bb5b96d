#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Bytes.h"
#include "Platform/Json.h"

namespace velk::sdk {

// Where a value writes the members of its one JSON object, in the order it adds them, each name once.
class JSONMembers {
public:
    virtual ~JSONMembers() = default;
    virtual void text(std::string_view name, std::string_view value) = 0;
    virtual void integer(std::string_view name, std::int64_t value) = 0;
    // Any JSON value: nested objects and arrays, booleans, null.
    virtual void value(std::string_view name, const platform::json::OrderedJson& value) = 0;

    // The text, or JSON null when there is none.
    void textOrNull(std::string_view name, const std::optional<std::string>& value);
};

// A value that writes itself as the members of one JSON object.
class JSONEncodable {
public:
    virtual ~JSONEncodable() = default;
    virtual void encode(JSONMembers& members) const = 0;
};

// Turns values into the JSON bytes the device signs: compact, members in the order they were written (no
// sorting), every "/" written as "\/", strings as the platform's JSON writer escapes them (text that is not
// UTF-8 with U+FFFD in place of each bad sequence). Receivers verify the signature over these exact bytes, so
// the settings are part of the wire format. The text is written as the members arrive, with no JSON tree between.
class JSONEncoder {
public:
    virtual ~JSONEncoder() = default;
    // Throws what encoding throws; the default encoder does not fail.
    virtual platform::Bytes encode(const JSONEncodable& value) const;
};

}  // namespace velk::sdk
