/*
 * Reads unsigned integers, optional members and nested objects out of parsed JSON without
 * converting between kinds. The two integer member readers find the member and pass it to
 * asUInt64, which does the kind and range checks, so an error text names the value first and then
 * what was wrong with it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk::coding {

using platform::json::DecodingError;

namespace {

std::string memberPath(std::string_view key) {
    return "member \"" + std::string(key) + "\"";
}

}  // namespace

// The order of the tests matters: is_number_integer is also true for unsigned values, so those
// must have returned before it is asked. 300 returns at the first test, -1 stops at the second,
// and 1.0, 1.5 and 18446744073709551616 stop at the third, because the parser stores them as
// floating point.
std::uint64_t asUInt64(const nlohmann::json& value, std::string_view what) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {  // the parser keeps only negative integers as signed
        throw DecodingError(std::string(what) + ": expected an unsigned integer, found a negative number");
    }
    if (value.is_number_float()) {  // a fraction, or an integer beyond 64 bits
        throw DecodingError(std::string(what) +
                            ": expected an unsigned integer, found a real number or an integer out of range");
    }
    // Let the platform reader name the kind that was found.
    platform::json::asInt64(value, what);
    // Ends the function in an exception even if asInt64 returns.
    throw DecodingError(std::string(what) + ": expected an unsigned integer");
}

// The pointer refers into the object passed in, so it is valid only while that object lives and is
// not changed.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        throw DecodingError("reading " + memberPath(key) + ": expected an object to hold it");
    }
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// Null does not count as missing here: it is found, goes on to asUInt64 and is refused there as
// the wrong kind.
std::uint64_t requireUInt64(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        throw DecodingError("reading " + memberPath(key) + ": expected an object to hold it");
    }
    auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError(memberPath(key) + ": missing");
    }
    return asUInt64(*found, memberPath(key));
}

std::optional<std::uint64_t> optionalUInt64(const nlohmann::json& object, std::string_view key) {
    if (auto value = optionalMember(object, key)) {
        return asUInt64(*value, memberPath(key));
    }
    return std::nullopt;
}

const nlohmann::json& asObject(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) {
        throw DecodingError(std::string(what) + ": expected an object, found " +
                            (value.is_null() ? "null" : std::string(value.type_name())));
    }
    return value;
}

std::string element(std::string_view name, std::size_t index) {
    return std::string(name) + "[" + std::to_string(index) + "]";
}

}  // namespace velk::sdk::coding
