#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Date.h"
#include "Platform/Error.h"
#include "Platform/Json.h"
#include "Platform/Url.h"

// The keyed archive of the core's value classes, as JSON text:
//
//   an object     {"$class": "VLKTokenResponse", "<key>": <value>, ...}
//   a URL         {"$url": "https://..."}
//   a date        {"$date": <seconds since 2001-01-01T00:00:00Z>}
//   an error      {"$error": {"domain": text, "code": integer}}
//   text, lists and maps of text, and JSON values as themselves.
//
// An object recorded under a class name whose "VLK" is written "QLN" reads as the "VLK" class, so archives of
// a client whose classes carry that prefix can be read. Reading is strict: a key whose value has another kind
// than the one asked for (or an object of another class) makes the whole archive read as nothing; a missing
// key reads as no value.
namespace velk::oidc {

using Json = platform::json::Json;

// Writes the keys of one object. An archivable class T has
//   static constexpr const char* kClassName;
//   void encodeWithCoder(VLKArchiveWriter&) const;
//   static std::optional<T> initWithCoder(const VLKArchiveReader&);
class VLKArchiveWriter {
public:
    explicit VLKArchiveWriter(std::string_view className);

    // Each writes nothing for no value.
    void encodeString(std::string_view key, const std::optional<std::string>& value);
    void encodeURL(std::string_view key, const std::optional<platform::Url>& value);
    void encodeDate(std::string_view key, const std::optional<platform::Date>& value);
    void encodeBool(std::string_view key, const std::optional<bool>& value);
    void encodeStringList(std::string_view key, const std::optional<std::vector<std::string>>& value);
    void encodeURLList(std::string_view key, const std::optional<std::vector<platform::Url>>& value);
    void encodeStringMap(std::string_view key, const std::optional<std::map<std::string, std::string>>& value);
    // An error by its domain and code only: its description and user information can hold what no archive should
    // keep (redirect parameters).
    void encodeError(std::string_view key, const std::optional<platform::Error>& error);
    // A JSON value kept as it is (server answers, discovery documents).
    void encodeJSON(std::string_view key, const std::optional<Json>& value);
    template <class T>
    void encodeObject(std::string_view key, const std::optional<T>& object) {
        if (object) encodeNested(key, *object);
    }
    // An object of a class with identity (VLKAuthState).
    template <class T>
    void encodeObject(std::string_view key, const std::shared_ptr<T>& object) {
        if (object) encodeNested(key, *object);
    }

    const Json& json() const { return json_; }

private:
    template <class T>
    void encodeNested(std::string_view key, const T& object) {
        VLKArchiveWriter nested(T::kClassName);
        object.encodeWithCoder(nested);
        json_[std::string(key)] = std::move(nested.json_);
    }

    Json json_;
};

// Reads the keys of one object. Every reader of one archive shares its failure: after one kind mismatch every
// further read gives no value, and the archive as a whole reads as nothing.
class VLKArchiveReader {
public:
    [[nodiscard]] bool containsValueForKey(std::string_view key) const;

    [[nodiscard]] std::optional<std::string> decodeString(std::string_view key) const;
    [[nodiscard]] std::optional<platform::Url> decodeURL(std::string_view key) const;
    [[nodiscard]] std::optional<platform::Date> decodeDate(std::string_view key) const;
    [[nodiscard]] std::optional<bool> decodeBool(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<std::string>> decodeStringList(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<platform::Url>> decodeURLList(std::string_view key) const;
    [[nodiscard]] std::optional<std::map<std::string, std::string>> decodeStringMap(std::string_view key) const;
    // An error with the archived domain and code, and nothing else.
    [[nodiscard]] std::optional<platform::Error> decodeError(std::string_view key) const;
    // JSON values kept as they are: an object (whose members may be of any kind), a list.
    [[nodiscard]] std::optional<Json> decodeJSONObject(std::string_view key) const;
    [[nodiscard]] std::optional<Json> decodeJSONArray(std::string_view key) const;
    // What T::initWithCoder answers (an optional value, or a shared object for classes with identity); empty when
    // the key is missing or the archive cannot be read.
    template <class T>
    [[nodiscard]] auto decodeObject(std::string_view key) const
        -> decltype(T::initWithCoder(std::declval<const VLKArchiveReader&>())) {
        const Json* value = member(key);
        if (!value) return {};
        if (!isObjectOfClass(*value, T::kClassName)) {
            fail();
            return {};
        }
        auto object = T::initWithCoder(VLKArchiveReader(*value, failed_));
        if (*failed_) return {};
        return object;
    }

    // Marks the archive as unreadable.
    std::nullopt_t fail() const;
    bool failed() const { return *failed_; }

private:
    friend class VLKKeyedArchiver;
    VLKArchiveReader(const Json& object, std::shared_ptr<bool> failed) : object_(object), failed_(std::move(failed)) {}
    const Json* member(std::string_view key) const;
    static bool isObjectOfClass(const Json& value, std::string_view className);

    const Json& object_;
    std::shared_ptr<bool> failed_;
};

class VLKKeyedArchiver {
public:
    VLKKeyedArchiver() = delete;

    template <class T>
    [[nodiscard]] static std::string archivedData(const T& root) {
        VLKArchiveWriter writer(T::kClassName);
        root.encodeWithCoder(writer);
        return platform::json::write(writer.json());
    }

    // What T::initWithCoder answers: an optional value, or a shared object for classes with identity; empty when
    // the archive cannot be read.
    template <class T>
    [[nodiscard]] static auto unarchivedObject(std::string_view data)
        -> decltype(T::initWithCoder(std::declval<const VLKArchiveReader&>())) {
        const auto json = parseRoot(data, T::kClassName);
        if (!json) return {};
        const auto failed = std::make_shared<bool>(false);
        auto object = T::initWithCoder(VLKArchiveReader(*json, failed));
        if (*failed) return {};
        return object;
    }

private:
    static std::optional<Json> parseRoot(std::string_view data, std::string_view className);
};

}  // namespace velk::oidc
