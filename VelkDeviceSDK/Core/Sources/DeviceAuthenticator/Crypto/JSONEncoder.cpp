/*
 * Two sinks take the same member calls: one appends compact JSON text directly, the other builds
 * an ordered JSON tree. JSONEncoder::encode makes a fresh text sink, lets the value write itself
 * into it and closes the outer brace at the end. The text sink decides on commas with a single
 * flag across nesting levels, while the tree sink keeps a stack of the objects still open. Both
 * need nested objects closed in reverse order of opening, which JSONMembers::object arranges by
 * pairing the two calls.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"

#include <array>
#include <charconv>

namespace velk::sdk {
namespace {

// Writes the members as compact JSON text while they arrive.
class JSONTextMembers final : public JSONMembers {
public:
    JSONTextMembers() {
        text_.reserve(1024);  // a signed token's payload fits without growing step by step
        text_.push_back('{');
    }

    void text(std::string_view name, std::string_view value) override {
        startMember(name);
        appendString(value);
    }

    void integer(std::string_view name, std::int64_t value) override {
        startMember(name);
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room and its error code needs no check.
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        text_.append(digits.data(), end);
    }

    void boolean(std::string_view name, bool value) override {
        startMember(name);
        text_.append(value ? "true" : "false");
    }

    void value(std::string_view name, const platform::json::OrderedJson& value) override {
        startMember(name);
        text_.append(platform::json::writeEscapingSlashes(value));
    }

    // Adds only the outer closing brace, so it must be called once, after the last member and with
    // nested objects closed.
    platform::Bytes finish() {
        text_.push_back('}');
        return platform::Bytes(text_.begin(), text_.end());
    }

private:
    void beginObject(std::string_view name) override {
        startMember(name);
        text_.push_back('{');
        // The new object has no member yet, so its first one gets no comma: {"a":{"b":1}}, not
        // {"a":{,"b":1}}.
        memberWritten_ = false;
    }

    void endObject() override {
        text_.push_back('}');
        // Control is back in the enclosing object, which now has this object as a member even if
        // the nested one stayed empty. Its next member therefore needs a comma, and one flag is
        // enough without a stack.
        memberWritten_ = true;
    }

    void startMember(std::string_view name) {
        if (memberWritten_) text_.push_back(',');
        appendString(name);
        text_.push_back(':');
        memberWritten_ = true;  // its value follows at once
    }

    // ASCII is escaped here in one pass, exactly as the platform's writer escapes it, plain runs appended whole;
    // text with other bytes goes through that writer, which also replaces what is not UTF-8.
    void appendString(std::string_view value) {
        const std::size_t start = text_.size();
        text_.push_back('"');
        std::size_t plainFrom = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto byte = static_cast<unsigned char>(value[i]);
            if (kPlain[byte]) continue;
            if (byte >= 0x80) {
                // Drops the opening quote and whatever was already escaped, because the platform's
                // writer produces the whole string again, quotes included.
                text_.resize(start);
                text_.append(platform::json::writeEscapingSlashes(platform::json::OrderedJson(value)));
                return;
            }
            // For a/b the loop stops at index 1, appends the run "a", then the escaped slash, and
            // sets plainFrom to 2; the tail "b" is appended after the loop.
            text_.append(value.substr(plainFrom, i - plainFrom));
            appendEscaped(byte);
            plainFrom = i + 1;
        }
        text_.append(value.substr(plainFrom));
        text_.push_back('"');
    }

    // The ASCII bytes written as they are: everything from space to DEL but the quote, the backslash and "/".
    static constexpr auto kPlain = [] {
        std::array<bool, 256> plain{};
        for (std::size_t byte = 0x20; byte < 0x80; ++byte) plain[byte] = true;
        plain['"'] = plain['\\'] = plain['/'] = false;
        return plain;
    }();

    void appendEscaped(unsigned char byte) {
        switch (byte) {
            case '"':
                text_.append("\\\"");
                return;
            case '\\':
                text_.append("\\\\");
                return;
            case '/':
                text_.append("\\/");
                return;
            case '\b':
                text_.append("\\b");
                return;
            case '\t':
                text_.append("\\t");
                return;
            case '\n':
                text_.append("\\n");
                return;
            case '\f':
                text_.append("\\f");
                return;
            case '\r':
                text_.append("\\r");
                return;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                text_.append("\\u00");
                text_.push_back(kHex[byte >> 4]);
                text_.push_back(kHex[byte & 0x0f]);
            }
        }
    }

    std::string text_;
    // Whether the innermost open object has a member yet, so the next one needs a comma.
    bool memberWritten_ = false;
};

}  // namespace

void JSONTreeMembers::text(std::string_view name, std::string_view value) {
    // Setting a name twice replaces the value here, whereas the text sink would write both
    // members.
    current()[std::string(name)] = std::string(value);
}

void JSONTreeMembers::integer(std::string_view name, std::int64_t value) {
    current()[std::string(name)] = value;
}

void JSONTreeMembers::boolean(std::string_view name, bool value) {
    current()[std::string(name)] = value;
}

void JSONTreeMembers::value(std::string_view name, const platform::json::OrderedJson& value) {
    current()[std::string(name)] = value;
}

void JSONTreeMembers::beginObject(std::string_view name) {
    // Attached to its parent only when closed, so tree() does not show the object before then.
    open_.emplace_back(std::string(name), platform::json::OrderedJson::object());
}

void JSONTreeMembers::endObject() {
    // Moved out before the pop destroys its entry; after the pop, current() is the parent, or the
    // root when the stack is empty. The stack must not be empty on entry.
    auto [name, object] = std::move(open_.back());
    open_.pop_back();
    current()[name] = std::move(object);
}

void JSONMembers::textOrNull(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
        text(name, *value);
    } else {
        this->value(name, nullptr);
    }
}

platform::Bytes JSONEncoder::encode(const JSONEncodable& value) const {
    JSONTextMembers members;
    value.encode(members);
    return members.finish();
}

}  // namespace velk::sdk
