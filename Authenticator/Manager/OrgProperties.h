#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Json.h"
#include "Platform/Url.h"

namespace quarnel {

// An org's organization document ("/.well-known/velk-organization"): its identifier, sign-in pipeline, canonical
// and vanity URLs, further alternate URLs and two settings. Read only, never stored.
//
// Decoding is strict: keys match exactly; "id" must be a text; an optional key may be missing or null; a present
// value of the wrong kind fails the whole document, optional keys included; unknown keys are ignored at every
// level; text stays exactly as received.
struct OrgProperties {
    struct Link {
        std::optional<std::string> href;
    };
    struct Links {
        std::optional<Link> organization;
        std::optional<Link> alternate;
    };
    struct Settings {
        std::optional<bool> analyticsCollectionEnabled;
        std::optional<bool> bugReportingEnabled;
    };

    std::string id;
    std::optional<std::string> pipeline;
    std::optional<Links> _links;
    std::optional<std::vector<Link>> alternates;
    std::optional<Settings> settings;

    // Throws platform::json::DecodingError.
    static OrgProperties decode(const platform::json::Json& document);
    static OrgProperties decode(const platform::Bytes& body);

    // The organization link's href as a URL; none when any part is missing or it does not parse.
    std::optional<platform::Url> orgURL() const;
    // The alternate link's href as a URL, else orgURL().
    std::optional<platform::Url> vanityURL() const;
    // Both URLs present and their texts differ.
    bool usesVanity() const;
    // The pipeline, lower-cased, is "kpz".
    bool usesKpzPipeline() const;

    // Five lines, each indented by four blanks: "Id: <id>,", "orgURL: Optional(<url>)" or "orgURL: nil", the same
    // for vanityURL, "usesVanity: true|false", "usesKpzPipeline: true|false".
    std::string description() const;
};

}  // namespace quarnel
