/*
 * Writes value objects as tagged JSON and reads them back under one shared failure flag. The
 * encoders add keys to json_ and leave out absent values. The decoders fetch a value through
 * member, check its shape, and either convert it or call fail. Once the flag is set, member finds
 * nothing, so later reads look like missing keys; an initWithCoder can therefore run to its end,
 * and decodeObject or the archiver checks the flag afterwards and discards the result.
 */
#include "OidcClient/Core/VLKKeyedArchive.h"

#include <cmath>

namespace velk::oidc {

namespace {

constexpr const char* kClassKey = "$class";
constexpr const char* kURLKey = "$url";
constexpr const char* kDateKey = "$date";
constexpr const char* kErrorKey = "$error";

Json urlJson(const platform::Url& url) {
    return Json{{kURLKey, url.string()}};
}

// A {"$url": text} whose text is a URL.
std::optional<platform::Url> urlFromJson(const Json& value) {
    // Exactly one key is required, so an object that holds "$url" beside other members is not
    // taken for a URL.
    if (!value.is_object() || value.size() != 1 || !value.contains(kURLKey) || !value.at(kURLKey).is_string()) {
        return std::nullopt;
    }
    return platform::Url::parse(value.at(kURLKey).get<std::string>());
}

}  // namespace

// The class name is recorded at once, so that even an object without any values can be matched by
// isObjectOfClass on reading.
VLKArchiveWriter::VLKArchiveWriter(std::string_view className) : json_(Json::object()) {
    json_[kClassKey] = std::string(className);
}

void VLKArchiveWriter::encodeString(std::string_view key, const std::optional<std::string>& value) {
    if (value) json_[std::string(key)] = *value;
}

void VLKArchiveWriter::encodeURL(std::string_view key, const std::optional<platform::Url>& value) {
    if (value) json_[std::string(key)] = urlJson(*value);
}

// Seconds count from 2001 here, unlike the 1970 epoch of the token claims; decodeDate must use the
// same reference or dates shift.
void VLKArchiveWriter::encodeDate(std::string_view key, const std::optional<platform::Date>& value) {
    if (value) json_[std::string(key)] = Json{{kDateKey, value->timeIntervalSinceReferenceDate()}};
}

void VLKArchiveWriter::encodeBool(std::string_view key, const std::optional<bool>& value) {
    if (value) json_[std::string(key)] = *value;
}

void VLKArchiveWriter::encodeStringList(std::string_view key, const std::optional<std::vector<std::string>>& value) {
    if (value) json_[std::string(key)] = *value;
}

// An empty list still writes its key, as [], which keeps it apart from no value when read back.
void VLKArchiveWriter::encodeURLList(std::string_view key, const std::optional<std::vector<platform::Url>>& value) {
    if (!value) return;
    Json list = Json::array();
    for (const auto& url : *value) list.push_back(urlJson(url));
    json_[std::string(key)] = std::move(list);
}

void VLKArchiveWriter::encodeStringMap(std::string_view key,
                                       const std::optional<std::map<std::string, std::string>>& value) {
    if (value) json_[std::string(key)] = *value;
}

void VLKArchiveWriter::encodeError(std::string_view key, const std::optional<platform::Error>& error) {
    if (error) json_[std::string(key)] = Json{{kErrorKey, {{"domain", error->domain()}, {"code", error->code()}}}};
}

void VLKArchiveWriter::encodeJSON(std::string_view key, const std::optional<Json>& value) {
    if (value) json_[std::string(key)] = *value;
}

// Answers nullopt so that a decoder of any optional type can end with "return fail()". The flag
// sits behind a shared pointer, which lets a const reader set it and lets outer and nested readers
// see it.
std::nullopt_t VLKArchiveReader::fail() const {
    *failed_ = true;
    return std::nullopt;
}

// The pointer refers into object_, so it is valid while the archive's JSON lives. Null means a
// missing key or an earlier failure; failed() tells the two apart.
const Json* VLKArchiveReader::member(std::string_view key) const {
    if (*failed_) return nullptr;
    const auto found = object_.find(std::string(key));
    if (found == object_.end()) return nullptr;
    return &*found;
}

bool VLKArchiveReader::isObjectOfClass(const Json& value, std::string_view className) {
    if (!value.is_object()) return false;
    const auto found = value.find(kClassKey);
    if (found == value.end() || !found->is_string()) return false;
    const auto& recorded = found->get_ref<const std::string&>();
    if (recorded == className) return true;
    // The same class recorded under the "QLN" prefix.
    std::string alias(className);
    // For "VLKTokenResponse" the alias is "QLNTokenResponse". The search goes on 3 characters past
    // each replacement, so a name holding "VLK" twice matches when both are written "QLN".
    for (std::size_t at = alias.find("VLK"); at != std::string::npos; at = alias.find("VLK", at + 3)) {
        alias.replace(at, 3, "QLN");
    }
    return recorded == alias;
}

// A key holding JSON null counts as present, although decodeString and the other typed decoders
// then fail on it.
bool VLKArchiveReader::containsValueForKey(std::string_view key) const {
    return member(key) != nullptr;
}

std::optional<std::string> VLKArchiveReader::decodeString(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return fail();
    return value->get<std::string>();
}

std::optional<platform::Url> VLKArchiveReader::decodeURL(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    auto url = urlFromJson(*value);
    if (!url) return fail();
    return url;
}

std::optional<platform::Date> VLKArchiveReader::decodeDate(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_object() || value->size() != 1 || !value->contains(kDateKey) || !value->at(kDateKey).is_number()) {
        return fail();
    }
    const double seconds = value->at(kDateKey).get<double>();
    if (!std::isfinite(seconds)) return fail();
    return platform::Date::fromTimeIntervalSinceReferenceDate(seconds);
}

std::optional<bool> VLKArchiveReader::decodeBool(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) return fail();
    return value->get<bool>();
}

std::optional<platform::Error> VLKArchiveReader::decodeError(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_object() || value->size() != 1 || !value->contains(kErrorKey)) return fail();
    const Json& error = value->at(kErrorKey);
    // The size check refuses extra members, and the code must be an integer: 7 is read, 7.0 is
    // refused.
    if (!error.is_object() || error.size() != 2 || !error.contains("domain") || !error.at("domain").is_string() ||
        !error.contains("code") || !error.at("code").is_number_integer()) {
        return fail();
    }
    return platform::Error(error.at("domain").get<std::string>(), error.at("code").get<std::int64_t>());
}

std::optional<std::vector<std::string>> VLKArchiveReader::decodeStringList(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) return fail();
    std::vector<std::string> list;
    for (const auto& item : *value) {
        // One wrong item discards the entire list: ["a", 1] gives no value, not ["a"].
        if (!item.is_string()) return fail();
        list.push_back(item.get<std::string>());
    }
    return list;
}

std::optional<std::vector<platform::Url>> VLKArchiveReader::decodeURLList(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) return fail();
    std::vector<platform::Url> list;
    for (const auto& item : *value) {
        auto url = urlFromJson(item);
        if (!url) return fail();
        list.push_back(std::move(*url));
    }
    return list;
}

std::optional<std::map<std::string, std::string>> VLKArchiveReader::decodeStringMap(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_object()) return fail();
    std::map<std::string, std::string> map;
    for (const auto& [name, item] : value->items()) {
        if (!item.is_string()) return fail();
        map.emplace(name, item.get<std::string>());
    }
    return map;
}

std::optional<Json> VLKArchiveReader::decodeJSONObject(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_object()) return fail();
    // This is a copy, so the answer does not depend on the archive's JSON staying alive.
    return *value;
}

std::optional<Json> VLKArchiveReader::decodeJSONArray(std::string_view key) const {
    const Json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) return fail();
    return *value;
}

// The root's class is checked here, before a reader is made for it; decodeObject does the same for
// nested objects. Unparsable text and an object of another class give the same empty answer. The
// caller must keep the result alive while a reader refers to it.
std::optional<Json> VLKKeyedArchiver::parseRoot(std::string_view data, std::string_view className) {
    auto json = platform::json::tryParse(data);
    if (!json || !VLKArchiveReader::isObjectOfClass(*json, className)) return std::nullopt;
    return json;
}

}  // namespace velk::oidc
