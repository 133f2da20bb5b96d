#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Url.h"
#include "Platform/Value.h"

namespace velk::oidc {

// An ordered multi-map of query parameters: parses a URL's query, and encodes parameters into a query or a
// form body. Distinct names are enumerated in the order they were first added, so every encoded text is
// deterministic; the values of one name keep the order in which they were added.
class VLKURLQueryComponent {
public:
    VLKURLQueryComponent() = default;
    // The parameters of the URL's query (none without a query).
    explicit VLKURLQueryComponent(const platform::Url& url);
    // The parameters of a query as it stands in a URL (percent-encoded, without "?"). A "+" reads as a space;
    // an item without "=" or with a broken percent-encoding (or one that is not UTF-8) is skipped.
    [[nodiscard]] static VLKURLQueryComponent fromPercentEncodedQuery(std::string_view query);

    // The parameter names, in order.
    [[nodiscard]] std::vector<std::string> parameters() const;
    // Each name with its single value (text), or with the list of its values when it has several.
    [[nodiscard]] platform::ValueDictionary dictionaryValue() const;
    [[nodiscard]] std::optional<std::vector<std::string>> valuesForParameter(std::string_view name) const;

    void addParameter(std::string_view name, std::string_view value);
    // addParameter for every pair, in the given order.
    void addParameters(const std::vector<std::pair<std::string, std::string>>& parameters);

    // One item per value: names in order, each name's values in order.
    [[nodiscard]] std::vector<platform::UrlQueryItem> queryItems() const;
    // "name=value&…", percent-encoded so that a form or query decoder reads back every name and value
    // unchanged; a "+" is written "%2B".
    [[nodiscard]] std::string URLEncodedParameters() const;
    // The URL with its query replaced by URLEncodedParameters(); scheme, authority, path and fragment stay.
    [[nodiscard]] std::optional<platform::Url> URLByReplacingQueryInURL(const platform::Url& url) const;

    // "<VLKURLQueryComponent: %p, parameters: %@>"
    [[nodiscard]] std::string description() const;

    bool operator==(const VLKURLQueryComponent& other) const { return entries_ == other.entries_; }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
    std::unordered_map<std::string, std::size_t> indexByName_;
};

}  // namespace velk::oidc
