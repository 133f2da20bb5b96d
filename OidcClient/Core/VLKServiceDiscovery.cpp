/*
 * Parses, checks and reads a discovery document. The ways in form a chain: fromJSON makes bytes,
 * fromJSONData parses them, and fromDictionary checks the object and wraps it; initWithCoder joins
 * at fromDictionary, so an archived document is checked again. Reads look up their key in the
 * shared JSON at each call and allow for values of the wrong kind, because the check looks at the
 * kind of three members only.
 */
#include "OidcClient/Core/VLKServiceDiscovery.h"

#include <array>
#include <memory>

#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKJSON.h"

namespace velk::oidc {

namespace {

// Presence is all that counts for this list: a "response_types_supported" of null passes. When
// several are missing, the first in this order is the one reported.
constexpr std::array<const char*, 7> kRequiredFields = {
    "issuer",
    "authorization_endpoint",
    "token_endpoint",
    "jwks_uri",
    "response_types_supported",
    "subject_types_supported",
    "id_token_signing_alg_values_supported",
};
// The authorization endpoint is not among them: a document may leave the browser flow to another discovery.
constexpr std::array<const char*, 3> kRequiredURLs = {"issuer", "token_endpoint", "jwks_uri"};

// The key of the archived document: the document is kept whole under one key, so none of its members can be
// mistaken for the archive's own.
constexpr const char* kDictionaryKey = "discoveryDictionary";

// The kind is tested first because get_ref throws when the value is not a string.
bool isURLText(const Json& value) {
    return value.is_string() && platform::Url::parse(value.get_ref<const std::string&>()).has_value();
}

platform::Error invalidDocument(const std::string& description) {
    return VLKErrorUtilities::errorWithCode(VLKErrorCode::invalidDiscoveryDocument, nullptr, description);
}

}  // namespace

platform::Result<VLKServiceDiscovery> VLKServiceDiscovery::fromJSON(std::string_view text) {
    return fromJSONData(platform::bytesFromString(text));
}

platform::Result<VLKServiceDiscovery> VLKServiceDiscovery::fromJSONData(const platform::Bytes& data) {
    auto parsed = json::parseObjectOrList(data);
    if (!parsed) return platform::Result<VLKServiceDiscovery>::failure(std::move(parsed).error());
    // The parser also lets lists through, so [1] gets this error, while text that is no JSON has
    // already failed above with the parser's own.
    if (!parsed.value().is_object()) {
        return platform::Result<VLKServiceDiscovery>::failure(invalidDocument("Discovery document isn't a dictionary"));
    }
    return fromDictionary(parsed.value());
}

platform::Result<VLKServiceDiscovery> VLKServiceDiscovery::fromDictionary(const Json& dictionary) {
    platform::Error error;
    if (!dictionaryHasRequiredFields(dictionary, &error)) {
        return platform::Result<VLKServiceDiscovery>::failure(std::move(error));
    }
    // The constructor takes its own copy of the JSON, so later changes to the caller's object do
    // not reach the document.
    return platform::Result<VLKServiceDiscovery>::success(VLKServiceDiscovery(dictionary));
}

bool VLKServiceDiscovery::dictionaryHasRequiredFields(const Json& dictionary, platform::Error* error) {
    // Repeated here for callers that bring their own JSON and have not come through fromJSONData.
    if (!dictionary.is_object()) {
        if (error) *error = invalidDocument("Discovery document isn't a dictionary");
        return false;
    }
    for (const char* field : kRequiredFields) {
        if (!dictionary.contains(field)) {
            if (error) *error = invalidDocument(std::string("Missing field: ") + field);
            return false;
        }
    }
    for (const char* field : kRequiredURLs) {
        // The lookup with at cannot fail, since the loop above has found every name in
        // kRequiredURLs. A name added there must be in kRequiredFields too.
        if (!isURLText(dictionary.at(field))) {
            if (error) *error = invalidDocument(std::string("Invalid URL: ") + field);
            return false;
        }
    }
    return true;
}

std::optional<platform::Url> VLKServiceDiscovery::url(const char* key) const {
    const auto found = dictionary_->find(key);
    if (found == dictionary_->end() || !found->is_string()) return std::nullopt;
    return platform::Url::parse(found->get_ref<const std::string&>());
}

// A member stored as null comes back as a JSON null, not as an absent value. The result is a copy,
// so it may outlive the document.
std::optional<Json> VLKServiceDiscovery::stored(const char* key) const {
    const auto found = dictionary_->find(key);
    if (found == dictionary_->end()) return std::nullopt;
    return *found;
}

bool VLKServiceDiscovery::flag(const char* key, bool defaultValue) const {
    const auto found = dictionary_->find(key);
    if (found == dictionary_->end()) return defaultValue;
    if (found->is_boolean()) return found->get<bool>();
    // Numbers count as Booleans: 0 is false and 1 is true. Other kinds give the default, so the
    // text "false" for "request_uri_parameter_supported" reads as true.
    if (found->is_number()) return found->get<double>() != 0;
    return defaultValue;
}

std::string VLKServiceDiscovery::description() const {
    return "<VLKServiceDiscovery: " + describing::identity(this) + ">";
}

void VLKServiceDiscovery::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeJSON(kDictionaryKey, *dictionary_);
}

std::optional<VLKServiceDiscovery> VLKServiceDiscovery::initWithCoder(const VLKArchiveReader& reader) {
    const auto dictionary = reader.decodeJSONObject(kDictionaryKey);
    if (!dictionary) return std::nullopt;
    // Goes through the same check as a fresh document. The error is dropped, as the caller learns
    // only that there is no document.
    auto discovery = fromDictionary(*dictionary);
    if (!discovery) return std::nullopt;
    return std::move(discovery).value();
}

}  // namespace velk::oidc
