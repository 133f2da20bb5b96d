#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Json.h"

namespace velk::sdk {

// Where a value writes the members of its one JSON object, in the order it adds them, each name once.
class JSONMembers {
public:
    virtual ~JSONMembers() = default;
    virtual void text(std::string_view name, std::string_view value) = 0;
    virtual void integer(std::string_view name, std::int64_t value) = 0;
    virtual void boolean(std::string_view name, bool value) = 0;
    // Any JSON value: nested objects and arrays, booleans, null.
    virtual void value(std::string_view name, const platform::json::OrderedJson& value) = 0;

    // The text, or JSON null when there is none.
    void textOrNull(std::string_view name, const std::optional<std::string>& value);
    // A nested object, whose members `writeMembers(members)` writes through these same calls.
    template <class WriteMembers>
    void object(std::string_view name, WriteMembers&& writeMembers) {
        beginObject(name);
        std::forward<WriteMembers>(writeMembers)(*this);
        endObject();
    }

private:
    virtual void beginObject(std::string_view name) = 0;
    virtual void endObject() = 0;
};

// Members set one by one on an ordered JSON object, for a value wanted as JSON rather than as signed text.
class JSONTreeMembers final : public JSONMembers {
public:
    void text(std::string_view name, std::string_view value) override;
    void integer(std::string_view name, std::int64_t value) override;
    void boolean(std::string_view name, bool value) override;
    void value(std::string_view name, const platform::json::OrderedJson& value) override;

    // The object written so far.
    const platform::json::OrderedJson& tree() const { return root_; }
    platform::json::OrderedJson takeTree() { return std::move(root_); }

private:
    void beginObject(std::string_view name) override;
    void endObject() override;
    // The innermost object still open.
    platform::json::OrderedJson& current() { return open_.empty() ? root_ : open_.back().second; }

    platform::json::OrderedJson root_ = platform::json::OrderedJson::object();
    std::vector<std::pair<std::string, platform::json::OrderedJson>> open_;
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
