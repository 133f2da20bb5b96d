/*
 * Reads challenge values out of a URL's query and finds header fields by name. A URL that does not
 * parse gives the same all-absent result as one without query items.
 */
#include "VelkDeviceSDK/Sources/BindingRequestValues.h"

#include "Platform/HttpSyntax.h"

namespace velk::sdk::binding_request {

namespace {

// The first match decides; later items of the same name are not looked at.
std::optional<std::string> firstValue(const std::vector<platform::UrlQueryItem>& items, const std::string& name) {
    for (const auto& item : items) {
        if (item.name == name) return item.value;
    }
    return std::nullopt;
}

std::optional<std::string> decodedAgain(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return platform::url_encoding::removingPercentEncoding(*value);
}

}  // namespace

// The pointer refers into the caller's list, so it is valid only while that list lives unchanged.
const std::pair<std::string, std::string>* firstFieldIgnoringCase(const HeaderFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (platform::http_syntax::equalsIgnoringCase(field.first, name)) return &field;
    }
    return nullptr;
}

ChallengeURLParameters ChallengeURLParameters::of(const platform::Url& url) {
    const auto components = platform::UrlComponents::fromString(url.string());
    if (!components) return {};
    const auto items = components->queryItems();
    if (!items || items->empty()) return {};
    // For example, "%2541" in the link is "%41" as a query value and "A" after the second
    // decoding.
    return {decodedAgain(firstValue(*items, "challengeRequest")), firstValue(*items, "stateHandle"),
            decodedAgain(firstValue(*items, "login_hint"))};
}

}  // namespace velk::sdk::binding_request
