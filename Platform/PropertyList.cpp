/*
 * Converts between property-list bytes and Value trees, leaving the XML and binary formats
 * themselves to libplist. Parsing first examines the raw bytes for size, format, nesting,
 * expansion and NUL characters, because those checks have to come before libplist builds its tree;
 * toValue then copies that tree into a Value. Serializing goes the other way, through toNode and a
 * libplist writer. Both conversions recurse with a depth count and describe a failure in a shared
 * problem string, which the public functions wrap in an Error.
 */
#include "Platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Encoding.h"

namespace platform::plist {

namespace {

// plist_free frees a node together with everything below it, so a Node must own a root or a node
// not yet attached to a container, never a child that is already inside one.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// libplist hands out C strings that the caller frees with free().
struct CFree {
    void operator()(char* text) const { std::free(text); }
};
using CString = std::unique_ptr<char, CFree>;

// The description is the general sentence, while detail, the exact cause, goes under
// NSDebugDescription.
Error readError(std::string description, std::string detail) {
    ValueDictionary userInfo;
    userInfo["NSDebugDescription"] = Value(std::move(detail));
    return Error(kErrorDomain, kReadCorruptErrorCode, std::move(description), std::move(userInfo));
}

Error writeError(std::string detail) {
    ValueDictionary userInfo;
    userInfo["NSDebugDescription"] = Value(detail);
    return Error(kErrorDomain, kWriteInvalidErrorCode,
                 "The data couldn\u2019t be written because it isn\u2019t in the correct format.", std::move(userInfo));
}

// Used for every read failure except the old text format, which has a sentence of its own.
constexpr const char* kCorruptText = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// Deep structures are refused instead of recursing without bound on untrusted input.
constexpr int kMaximumDepth = 512;

// The most values one parse may produce. A binary property list can refer to one object from many containers,
// and each reference becomes a copy of its own, so a few hundred bytes can describe billions of values.
constexpr std::uint64_t kMaximumNodes = 200000;

// The old text format starts (after white space and an optional byte-order mark) with a dictionary, an array
// or a quoted string; XML starts with "<".
bool looksLikeOldTextFormat(const Bytes& bytes) {
    std::size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        i = 3;
    }
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
        ++i;
    }
    // Nothing but white space is not claimed as old text; parse passes it on to the XML reader,
    // which reports it.
    if (i == bytes.size()) {
        return false;
    }
    if (bytes[i] == '/' && i + 1 < bytes.size() && (bytes[i + 1] == '/' || bytes[i + 1] == '*')) {
        return true;
    }
    return bytes[i] == '{' || bytes[i] == '(' || bytes[i] == '"';
}

// libplist aborts the process (an assertion) when asked for a string of a binary property list that holds a
// NUL character, and silently cuts such strings short elsewhere. Binary property lists are therefore checked
// for NUL characters in their strings before libplist sees them. Answers true when one is found; a layout
// that does not add up is left to libplist to refuse.
bool binaryHoldsNulInStrings(const Bytes& bytes) {
    constexpr std::size_t kHeaderSize = 8;
    constexpr std::size_t kTrailerSize = 32;
    const std::size_t size = bytes.size();
    if (size < kHeaderSize + kTrailerSize) {
        return false;
    }
    // Reads width bytes, most significant first: 01 02 gives 258. The offset is compared with size
    // before the subtraction, so size - offset cannot wrap, and no sum is formed that could
    // overflow.
    auto readBigEndian = [&](std::size_t offset, std::size_t width, std::uint64_t& out) {
        if (width == 0 || width > 8 || offset > size || width > size - offset) {
            return false;
        }
        out = 0;
        for (std::size_t i = 0; i < width; ++i) {
            out = (out << 8) | bytes[offset + i];
        }
        return true;
    };
    const std::size_t trailer = size - kTrailerSize;
    const std::size_t offsetWidth = bytes[trailer + 6];
    std::uint64_t objectCount = 0;
    std::uint64_t offsetTable = 0;
    if (!readBigEndian(trailer + 8, 8, objectCount) || !readBigEndian(trailer + 24, 8, offsetTable)) {
        return false;
    }
    // Dividing the room after the table avoids multiplying an objectCount taken from the file,
    // which could overflow. With size 100, a table at 60 and 2-byte offsets, at most 20 objects
    // pass. It also bounds the loop below by the size of the input.
    if (offsetWidth == 0 || offsetWidth > 8 || offsetTable >= size ||
        objectCount > (size - offsetTable) / offsetWidth) {
        return false;
    }
    for (std::uint64_t index = 0; index < objectCount; ++index) {
        std::uint64_t offset = 0;
        if (!readBigEndian(static_cast<std::size_t>(offsetTable + index * offsetWidth), offsetWidth, offset) ||
            offset >= size) {
            continue;
        }
        std::size_t at = static_cast<std::size_t>(offset);
        const std::uint8_t marker = bytes[at];
        const std::uint8_t kind = marker >> 4;
        // The high half of the marker is the object's type: 0x5 is a string of single bytes, 0x6
        // one of two-byte UTF-16 units. The low half is the length, so 0x53 starts a
        // three-character ASCII string.
        if (kind != 0x5 && kind != 0x6) {
            continue;
        }
        std::uint64_t length = marker & 0x0F;
        ++at;
        if (length == 0x0F) {
            // The length follows as an integer object: 0x1N, then 2^N big-endian bytes.
            if (at >= size || (bytes[at] >> 4) != 0x1 || (bytes[at] & 0x0F) > 3) {
                continue;
            }
            const std::size_t width = std::size_t{1} << (bytes[at] & 0x0F);
            if (!readBigEndian(at + 1, width, length)) {
                continue;
            }
            // Steps over the integer's marker and its bytes. For 5F 11 01 00, at stands on 11,
            // width is 2, length becomes 256 and the text starts three bytes further on.
            at += 1 + width;
        }
        const std::uint64_t unitSize = kind == 0x6 ? 2 : 1;
        // For UTF-16 the length counts units, not bytes, so the remaining room is divided by the
        // unit size. Past this test the loop can index without further checks.
        if (at > size || length > (size - at) / unitSize) {
            continue;
        }
        for (std::uint64_t unit = 0; unit < length; ++unit) {
            const std::size_t position = at + static_cast<std::size_t>(unit * unitSize);
            // A UTF-16 unit is NUL only when both its bytes are zero; the letter A is 00 41 and
            // must not count.
            if (bytes[position] == 0 && (unitSize == 1 || bytes[position + 1] == 0)) {
                return true;
            }
        }
    }
    return false;
}

// libplist parses nested containers recursively, so a deep enough nesting overflows the stack. Inputs nested
// deeper than kMaximumDepth are refused before libplist sees them.
bool xmlNestsTooDeep(const Bytes& bytes) {
    // Counts the containers open at the current position by looking at tags alone, without
    // building a tree, so the check itself needs no recursion.
    int depth = 0;
    auto startsWith = [&](std::size_t at, std::string_view word) {
        return at + word.size() <= bytes.size() &&
               std::equal(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '<') {
            continue;
        }
        if (startsWith(i + 1, "array") || startsWith(i + 1, "dict")) {
            std::size_t end = i + 1;
            while (end < bytes.size() && bytes[end] != '>') {
                ++end;
            }
            // A self-closing tag such as <array/> has no closing tag to bring the count down
            // again, so it must not raise it.
            bool selfClosing = end < bytes.size() && bytes[end - 1] == '/';
            // The 512th open container still passes and the 513th is refused.
            if (!selfClosing && ++depth > kMaximumDepth) {
                return true;
            }
        } else if (startsWith(i + 1, "/array") || startsWith(i + 1, "/dict")) {
            --depth;
        }
    }
    return false;
}

// The answer acceptable means only that no limit was found to be exceeded. It is also given when
// the trailer does not add up, because refusing malformed files is left to libplist.
enum class BinaryShape { acceptable, tooDeep, tooLarge };

// Walks the object graph of a binary property list as a reader would expand it into a tree: how deep it nests
// and how many values it yields, a shared object counting once for every reference that reaches it.
BinaryShape binaryShape(const Bytes& bytes) {
    constexpr std::size_t kTrailerSize = 32;
    const std::size_t size = bytes.size();
    if (size < 8 + kTrailerSize) {
        return BinaryShape::acceptable;
    }
    auto readBigEndian = [&](std::uint64_t offset, std::size_t width, std::uint64_t& out) {
        if (width == 0 || width > 8 || offset > size || width > size - offset) {
            return false;
        }
        out = 0;
        for (std::size_t i = 0; i < width; ++i) {
            out = (out << 8) | bytes[static_cast<std::size_t>(offset) + i];
        }
        return true;
    };
    const std::size_t trailer = size - kTrailerSize;
    const std::size_t offsetWidth = bytes[trailer + 6];
    const std::size_t referenceWidth = bytes[trailer + 7];
    std::uint64_t count = 0;
    std::uint64_t top = 0;
    std::uint64_t table = 0;
    // These conditions carry the rest of the function: top is a valid index, each table entry lies
    // inside the input, and count is bounded by the input's size, which keeps the three vectors
    // below in proportion to it.
    if (!readBigEndian(trailer + 8, 8, count) || !readBigEndian(trailer + 16, 8, top) ||
        !readBigEndian(trailer + 24, 8, table) || offsetWidth == 0 || offsetWidth > 8 || referenceWidth == 0 ||
        referenceWidth > 8 || table >= size || count > (size - table) / offsetWidth || top >= count) {
        return BinaryShape::acceptable;
    }
    // The objects an array, set or dictionary refers to; nothing for other objects or a layout that does
    // not add up.
    auto children = [&](std::uint64_t index) {
        std::vector<std::uint64_t> result;
        std::uint64_t offset = 0;
        if (!readBigEndian(table + index * offsetWidth, offsetWidth, offset) || offset >= size) {
            return result;
        }
        const std::uint8_t marker = bytes[static_cast<std::size_t>(offset)];
        const std::uint8_t kind = marker >> 4;
        // Only containers refer to other objects: 0xA is an array, 0xC a set, 0xD a dictionary.
        // Every other type is a leaf with no children.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return result;
        }
        std::uint64_t length = marker & 0x0F;
        std::uint64_t at = offset + 1;
        if (length == 0x0F) {
            if (at >= size || (bytes[static_cast<std::size_t>(at)] >> 4) != 0x1 ||
                (bytes[static_cast<std::size_t>(at)] & 0x0F) > 3) {
                return result;
            }
            const std::size_t width = std::size_t{1} << (bytes[static_cast<std::size_t>(at)] & 0x0F);
            if (!readBigEndian(at + 1, width, length)) {
                return result;
            }
            at += 1 + width;
        }
        // A dictionary of length 3 holds six references, three to keys and three to values, so
        // keys count as children too.
        const std::uint64_t references = kind == 0xD ? length * 2 : length;
        // Testing length against size first also refuses a length so large that doubling it
        // wrapped around to a small number of references.
        if (length > size || at > size || references > (size - at) / referenceWidth) {
            return result;
        }
        result.reserve(static_cast<std::size_t>(references));
        for (std::uint64_t i = 0; i < references; ++i) {
            std::uint64_t reference = 0;
            // The result can be ignored: the test above has shown that all the references lie
            // inside the input.
            readBigEndian(at + i * referenceWidth, referenceWidth, reference);
            // Dropping references past the object count keeps each index returned here valid for
            // state, height and expanded.
            if (reference < count) {
                result.push_back(reference);
            }
        }
        return result;
    };
    // Depth-first walk without recursion; heights and expanded sizes are remembered so shared objects are
    // walked once. Sizes saturate just past the limit.
    enum : std::uint8_t { unvisited, inProgress, done };
    // An object goes from unvisited to inProgress when pushed and to done when popped. Its height
    // and expanded size mean something only once it is done; inProgress marks the objects on the
    // path from the top to the current one.
    std::vector<std::uint8_t> state(static_cast<std::size_t>(count), unvisited);
    std::vector<int> height(static_cast<std::size_t>(count), 0);
    std::vector<std::uint64_t> expanded(static_cast<std::size_t>(count), 0);
    // One open object with its place in the list of children. The stack is the path from the top
    // object, so its size is the depth of the current one, with the top at 1.
    struct Frame {
        std::uint64_t index;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({top, children(top)});
    state[static_cast<std::size_t>(top)] = inProgress;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            // By now all the children are done, so their figures are final. A leaf has height 1
            // and size 1. An array of ten references to one string has size 11, and an array of
            // ten references to that array has size 111, though the file holds just three objects.
            int tallest = 0;
            std::uint64_t values = 1;
            for (auto child : frame.children) {
                tallest = std::max(tallest, height[static_cast<std::size_t>(child)]);
                // Capping at one past the limit keeps the sum small however many references there
                // are, and still lets the test below see that the limit was passed.
                values = std::min(values + expanded[static_cast<std::size_t>(child)], kMaximumNodes + 1);
            }
            if (values > kMaximumNodes) {
                return BinaryShape::tooLarge;
            }
            height[static_cast<std::size_t>(frame.index)] = tallest + 1;
            expanded[static_cast<std::size_t>(frame.index)] = values;
            state[static_cast<std::size_t>(frame.index)] = done;
            stack.pop_back();
            continue;
        }
        // The child is copied out and next is advanced before the push below, because push_back
        // may move the frames and leave this reference dangling.
        const std::uint64_t child = frame.children[frame.next++];
        const auto slot = static_cast<std::size_t>(child);
        if (state[slot] == inProgress) {
            return BinaryShape::tooDeep;  // a container that holds itself nests without end
        }
        if (state[slot] == done) {
            // A finished object is not walked again, but it may now hang lower than where it was
            // first met. The open path plus its height gives the new depth: 500 open frames with a
            // child of height 12 pass, height 13 is refused.
            if (static_cast<int>(stack.size()) + height[slot] > kMaximumDepth) {
                return BinaryShape::tooDeep;
            }
            continue;
        }
        // The child would become one level deeper than the stack, so a full path of kMaximumDepth
        // frames cannot take another.
        if (static_cast<int>(stack.size()) >= kMaximumDepth) {
            return BinaryShape::tooDeep;
        }
        state[slot] = inProgress;
        stack.push_back({child, children(child)});
    }
    return BinaryShape::acceptable;
}

// Copies a libplist node and everything below it into a Value; the node stays with the caller. On
// failure there is no value and problem holds a phrase that parse puts after "Property list
// holds", so new messages must fit that sentence.
std::optional<Value> toValue(plist_t node, int depth, std::string& problem) {
    if (depth > kMaximumDepth) {
        problem = "nesting deeper than " + std::to_string(kMaximumDepth) + " levels";
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return Value(value != 0);
        }
        case PLIST_UINT: {
            // Integers are stored as 64 bits; the formats hold negative numbers in two's complement.
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // The cast to a signed type brings negative numbers back: 64 set bits become -1.
            return Value(static_cast<long long>(static_cast<std::int64_t>(value)));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return Value(value);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            // The pointer belongs to the node and is not freed here, unlike the dictionary keys
            // below. Copying by length instead of up to a terminator is what lets the next test
            // find a NUL inside the text.
            const char* raw = plist_get_string_ptr(node, &length);
            std::string value = raw ? std::string(raw, static_cast<std::size_t>(length)) : std::string();
            if (value.find('\0') != std::string::npos) {
                problem = "a string holding a NUL character";
                return std::nullopt;
            }
            if (!encoding::isValidUtf8(value)) {
                problem = "a string that is not valid UTF-8";
                return std::nullopt;
            }
            return Value(std::move(value));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* data = plist_get_data_ptr(node, &length);
            // Empty data may come without a pointer, so it is answered before any pointer
            // arithmetic.
            if (data == nullptr || length == 0) {
                return Value(Bytes{});
            }
            auto begin = reinterpret_cast<const std::uint8_t*>(data);
            return Value(Bytes(begin, begin + length));
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // libplist splits a stored date into seconds truncated toward zero and the size of the fraction, so
            // before the reference date the fraction counts backwards. (Within the one second before the
            // reference date the sign is lost; such dates read as the same fraction after it.)
            double fraction = static_cast<double>(microseconds) / 1e6;
            // Seconds -3 with 250000 microseconds stand for -3.25, so the fraction is subtracted;
            // seconds 3 with the same fraction give 3.25.
            double sinceReference = seconds < 0 ? seconds - fraction : seconds + fraction;
            return Value(Date::fromTimeIntervalSinceReferenceDate(sinceReference));
        }
        case PLIST_ARRAY: {
            ValueArray array;
            std::uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                auto element = toValue(plist_array_get_item(node, i), depth + 1, problem);
                // One bad element fails the whole array, and problem, already set by the inner
                // call, passes up unchanged.
                if (!element) {
                    return std::nullopt;
                }
                array.push_back(std::move(*element));
            }
            return Value(std::move(array));
        }
        case PLIST_DICT: {
            ValueDictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            if (iterator == nullptr) {
                return Value(std::move(dictionary));
            }
            struct IterFree {
                void operator()(void* it) const { std::free(it); }
            };
            // The iterator is allocated by libplist and released with free(). The owner does this
            // on each way out of the loop, including the early returns.
            std::unique_ptr<void, IterFree> iteratorOwner(iterator);
            for (;;) {
                char* rawKey = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &rawKey, &item);
                // A null item marks the end. The key has no owner yet at this point, so it is
                // freed by hand.
                if (item == nullptr) {
                    std::free(rawKey);
                    break;
                }
                // Taking ownership before the checks below means that their early returns free the
                // key too.
                CString key(rawKey);
                std::string keyText = key ? std::string(key.get()) : std::string();
                if (!encoding::isValidUtf8(keyText)) {
                    problem = "a dictionary key that is not valid UTF-8";
                    return std::nullopt;
                }
                auto element = toValue(item, depth + 1, problem);
                if (!element) {
                    return std::nullopt;
                }
                // If a key comes up twice, the later value replaces the earlier one.
                dictionary.insert_or_assign(std::move(keyText), std::move(*element));
            }
            return Value(std::move(dictionary));
        }
        case PLIST_UID:
            problem = "an archiver UID, which is not a property-list value";
            return std::nullopt;
        case PLIST_KEY:
        case PLIST_NONE:
        default:
            problem = "an unknown element";
            return std::nullopt;
    }
}

// Seconds since the reference date that libplist can hold: a 32-bit count of whole seconds.
constexpr double kMinimumDateSeconds = static_cast<double>(std::numeric_limits<std::int32_t>::min());
// A double holds every 32-bit integer exactly, so comparing against these two limits involves no
// rounding.
constexpr double kMaximumDateSeconds = static_cast<double>(std::numeric_limits<std::int32_t>::max());

// Builds the libplist tree for a value, the reverse of toValue. The caller owns the returned node;
// a null one means failure, with problem worded to follow "Property list cannot hold" in
// serialize. The format matters only for dates but is passed down because they can sit at any
// level.
Node toNode(const Value& value, Format format, int depth, std::string& problem) {
    if (depth > kMaximumDepth) {
        problem = "nesting deeper than " + std::to_string(kMaximumDepth) + " levels";
        return nullptr;
    }
    switch (value.kind()) {
        case Value::Kind::null:
            problem = "a null value, which a property list cannot hold";
            return nullptr;
        case Value::Kind::boolean:
            return Node(plist_new_bool(*value.ifBool() ? 1 : 0));
        case Value::Kind::integer:
            // The cast keeps the 64-bit pattern: -1 goes in as 2^64 - 1, which the cast in toValue
            // reads as -1 again.
            return Node(plist_new_uint(static_cast<std::uint64_t>(*value.ifInteger())));
        case Value::Kind::real:
            return Node(plist_new_real(*value.ifReal()));
        case Value::Kind::text: {
            const std::string& text = *value.ifString();
            // plist_new_string takes a C string, so text with a NUL inside would be cut short
            // there without an error.
            if (text.find('\0') != std::string::npos) {
                problem = "a string holding a NUL character";
                return nullptr;
            }
            if (!encoding::isValidUtf8(text)) {
                problem = "a string that is not valid UTF-8";
                return nullptr;
            }
            return Node(plist_new_string(text.c_str()));
        }
        case Value::Kind::bytes: {
            const Bytes& bytes = *value.ifBytes();
            return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case Value::Kind::date: {
            double sinceReference = value.ifDate()->timeIntervalSinceReferenceDate();
            // This must come before the range test, which would let a NaN through because
            // comparisons with it are false.
            if (!std::isfinite(sinceReference)) {
                problem = "a date that is not finite";
                return nullptr;
            }
            // Rounding down keeps the fraction from being negative on either side of the reference
            // date: -3.25 becomes whole -4 and 750000 microseconds. In XML the fraction is then
            // dropped, which leaves -4, just as 3.25 leaves 3.
            double whole = std::floor(sinceReference);
            auto microseconds = static_cast<std::int64_t>(std::llround((sinceReference - whole) * 1e6));
            if (format == Format::xml) {
                // XML dates hold whole seconds; libplist would round a fraction before the reference date up.
                microseconds = 0;
            } else if (microseconds >= 1000000) {
                // Rounding to microseconds can reach a full second: 5.9999996 gives whole 5 and
                // 1000000, which is carried over to 6 and 0.
                whole += 1;
                microseconds -= 1000000;
            }
            // Tested after the carry, which can push whole past the maximum, and before the casts
            // to 32 bits, which could not hold such a value.
            if (whole < kMinimumDateSeconds || whole > kMaximumDateSeconds) {
                problem = "a date outside the range 1901-12-13 to 2069-01-19";
                return nullptr;
            }
            return Node(plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(microseconds)));
        }
        case Value::Kind::array: {
            Node array(plist_new_array());
            for (const Value& element : *value.ifArray()) {
                Node child = toNode(element, format, depth + 1, problem);
                if (!child) {
                    return nullptr;
                }
                // The array takes over the child, so release() gives up ownership; keeping it
                // would free the child twice. If a later element fails, freeing the array also
                // frees the children attached so far.
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case Value::Kind::dictionary: {
            Node dictionary(plist_new_dict());
            for (const auto& [key, element] : *value.ifDictionary()) {
                // Keys are handed over as C strings as well, so a NUL would shorten them and could
                // make two different keys equal.
                if (key.find('\0') != std::string::npos || !encoding::isValidUtf8(key)) {
                    problem = "a dictionary key that is not valid UTF-8 text";
                    return nullptr;
                }
                Node child = toNode(element, format, depth + 1, problem);
                if (!child) {
                    return nullptr;
                }
                plist_dict_set_item(dictionary.get(), key.c_str(), child.release());
            }
            return dictionary;
        }
    }
    problem = "an unknown value kind";
    return nullptr;
}

}  // namespace

Result<Value, Error> parse(const Bytes& bytes) {
    using R = Result<Value, Error>;
    if (bytes.empty()) {
        return R::failure(readError(kCorruptText, "No data"));
    }
    // libplist takes the length as 32 bits, so larger input is refused before the narrowing cast
    // below.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return R::failure(readError(kCorruptText, "Property list too large"));
    }
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const auto length = static_cast<std::uint32_t>(bytes.size());
    bool binary = plist_is_binary(data, length) != 0;
    // This check serves the message: without it old text would go to the XML reader and be
    // reported as malformed XML.
    if (!binary && looksLikeOldTextFormat(bytes)) {
        return R::failure(
            readError("The data couldn\u2019t be read because it is in the old text property-list "
                      "format, which is not supported.",
                      "Old-style text property lists cannot be read"));
    }
    // The shape is worked out once for both limits. XML has no shared objects to expand, so it
    // gets only the nesting check.
    const BinaryShape shape = binary ? binaryShape(bytes) : BinaryShape::acceptable;
    if (shape == BinaryShape::tooDeep || (!binary && xmlNestsTooDeep(bytes))) {
        return R::failure(
            readError(kCorruptText, "Property list nests deeper than " + std::to_string(kMaximumDepth) + " levels"));
    }
    if (shape == BinaryShape::tooLarge) {
        return R::failure(
            readError(kCorruptText, "Property list expands to more than " + std::to_string(kMaximumNodes) + " values"));
    }
    // Has to stay ahead of plist_from_bin, which must not be given such strings.
    if (binary && binaryHoldsNulInStrings(bytes)) {
        return R::failure(readError(kCorruptText, "Property list holds a string with a NUL character"));
    }
    plist_t raw = nullptr;
    if (binary) {
        plist_from_bin(data, length, &raw);
    } else {
        plist_from_xml(data, length, &raw);
    }
    // Success is judged by the node, not by a return code: raw starts as null and stays so when
    // nothing was built. From here on root frees the tree on every return, while the Value made
    // below is a copy.
    Node root(raw);
    if (!root) {
        return R::failure(
            readError(kCorruptText, binary ? "Malformed binary property list" : "Malformed XML property list"));
    }
    std::string problem;
    auto value = toValue(root.get(), 0, problem);
    if (!value) {
        return R::failure(readError(kCorruptText, "Property list holds " + problem));
    }
    return R::success(std::move(*value));
}

Result<Bytes, Error> serialize(const Value& value, Format format) {
    using R = Result<Bytes, Error>;
    std::string problem;
    // The depth starts at 0 for the top value, as it does in parse.
    Node root = toNode(value, format, 0, problem);
    if (!root) {
        return R::failure(writeError("Property list cannot hold " + problem));
    }
    char* raw = nullptr;
    std::uint32_t length = 0;
    if (format == Format::xml) {
        plist_to_xml(root.get(), &raw, &length);
    } else {
        plist_to_bin(root.get(), &raw, &length);
    }
    // The writer's buffer is freed on both returns below, and a null buffer is how a failed write
    // shows.
    CString output(raw);
    if (!output) {
        return R::failure(writeError("The property-list writer produced nothing"));
    }
    auto begin = reinterpret_cast<const std::uint8_t*>(output.get());
    // Copied by length because binary output can contain zero bytes, where a C-string copy would
    // stop.
    return R::success(Bytes(begin, begin + length));
}

}  // namespace platform::plist
