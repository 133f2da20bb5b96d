/*
 * Turns an org's JSON document into a typed value and answers questions about it on demand. Both
 * decode overloads end in the same field-by-field pass, the byte one after parsing, and the first
 * bad value throws, so a caller gets a whole result or none. The accessors cache nothing: they
 * parse the stored href text again at each call, and vanityURL, usesVanity and description build
 * on orgURL. An href that is not a URL therefore passes decoding and shows up only later, as an
 * absent URL.
 */
#include "Authenticator/Manager/OrgProperties.h"

#include <algorithm>
#include <cctype>

#include "Authenticator/Utils/OutsideJSON.h"

namespace quarnel {

namespace {

using platform::json::DecodingError;
using platform::json::Json;

const Json& requireObjectValue(const Json& value, const std::string& what) {
    if (!value.is_object()) throw DecodingError(what + " is not a JSON object");
    return value;
}

// A missing href is accepted and leaves the Link empty. The what text only names the place in the
// error, such as "alternates[2]" for the third entry.
OrgProperties::Link decodeLink(const Json& value, const std::string& what) {
    return OrgProperties::Link{platform::json::optionalString(requireObjectValue(value, what), "href")};
}

std::optional<OrgProperties::Link> optionalLink(const Json& object, const char* key, const std::string& what) {
    const Json* link = platform::json::optionalObject(object, key);
    if (!link) return std::nullopt;
    return decodeLink(*link, what + "." + key);
}

std::optional<platform::Url> urlOf(const std::optional<OrgProperties::Link>& link) {
    if (!link || !link->href) return std::nullopt;
    return platform::Url::parse(*link->href);
}

std::string describe(const std::optional<platform::Url>& url) {
    return url ? "Optional(" + url->string() + ")" : "nil";
}

}  // namespace

OrgProperties OrgProperties::decode(const Json& document) {
    using namespace platform::json;
    requireObjectValue(document, "the organization document");
    OrgProperties properties;
    properties.id = requireString(document, "id");
    properties.pipeline = optionalString(document, "pipeline");
    // A present but empty "_links" object still sets _links, with both links absent; the accessors
    // then answer as if it were missing.
    if (const Json* links = optionalObject(document, "_links")) {
        properties._links =
            Links{optionalLink(*links, "organization", "_links"), optionalLink(*links, "alternate", "_links")};
    }
    if (const Json* alternates = optionalArray(document, "alternates")) {
        // Filled aside and assigned after the loop, so an empty array gives an empty vector while
        // a missing key leaves the optional unset.
        std::vector<Link> entries;
        for (std::size_t index = 0; index < alternates->size(); ++index) {
            entries.push_back(decodeLink((*alternates)[index], "alternates[" + std::to_string(index) + "]"));
        }
        properties.alternates = std::move(entries);
    }
    if (const Json* settings = optionalObject(document, "settings")) {
        properties.settings = Settings{optionalBool(*settings, "analyticsCollectionEnabled"),
                                       optionalBool(*settings, "bugReportingEnabled")};
    }
    return properties;
}

OrgProperties OrgProperties::decode(const platform::Bytes& body) {
    return decode(parseOutsideJSON(body));
}

std::optional<platform::Url> OrgProperties::orgURL() const {
    return _links ? urlOf(_links->organization) : std::nullopt;
}

std::optional<platform::Url> OrgProperties::vanityURL() const {
    if (_links) {
        // An alternate without an href, or with one that does not parse, falls through to the
        // organization link.
        if (auto alternate = urlOf(_links->alternate)) return alternate;
    }
    return orgURL();
}

bool OrgProperties::usesVanity() const {
    const auto org = orgURL();
    const auto vanity = vanityURL();
    // Without a usable alternate both sides are the same URL, so the answer is false; it is also
    // false when only the alternate is usable.
    return org && vanity && org->string() != vanity->string();
}

bool OrgProperties::usesKpzPipeline() const {
    if (!pipeline) return false;
    std::string lowered = *pipeline;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lowered == "kpz";
}

std::string OrgProperties::description() const {
    const auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    return "    Id: " + id + ",\n    orgURL: " + describe(orgURL()) + "\n    vanityURL: " + describe(vanityURL()) +
           "\n    usesVanity: " + flag(usesVanity()) + "\n    usesKpzPipeline: " + flag(usesKpzPipeline());
}

}  // namespace quarnel
