#pragma once

#include "Platform/Bytes.h"
#include "Platform/Json.h"

namespace velk::sdk {

// A value that writes itself as the members of one JSON object, in the order it adds them.
class JSONEncodable {
public:
    virtual ~JSONEncodable() = default;
    virtual void encode(platform::json::OrderedJson& container) const = 0;
};

// Turns values into the JSON bytes the device signs: compact, members in the order they were written (no
// sorting), every "/" written as "\/". Receivers verify the signature over these exact bytes, so the
// settings are part of the wire format.
class JSONEncoder {
public:
    virtual ~JSONEncoder() = default;
    // Throws what encoding throws; the default encoder does not fail.
    virtual platform::Bytes encode(const JSONEncodable& value) const;
};

}  // namespace velk::sdk
