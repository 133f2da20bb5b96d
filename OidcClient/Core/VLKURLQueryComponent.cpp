/*
 * Stores query parameters in order and converts them from and to encoded text. A vector holds the
 * names with their values, and a hash index maps each name to its place in that vector. Parsing
 * and bulk adding both go through addParameter, which keeps the two in step. No method removes or
 * reorders entries, so an index stays valid once stored. For output, the entries are flattened
 * into items, which are then encoded and joined.
 */
#include "OidcClient/Core/VLKURLQueryComponent.h"

#include "OidcClient/Core/VLKDescribing.h"
#include "Platform/Url.h"

namespace velk::oidc {

namespace {

// The characters a query may hold as they are; "=" is added for values.
bool isQueryCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // "&", "=", "+", "#" and "%" are absent on purpose of the format: left bare, they would split,
    // end or alter the query when it is read back.
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case ';':
        case ':':
        case '@':
        case '/':
        case '?':
            return true;
        default:
            return false;
    }
}

// "+" is always escaped so that a form decoder does not read it as a space.
void appendEncoded(std::string& out, std::string_view text, bool isValue) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // A parser that splits at the first "=" can read a bare one inside a value, but not inside
        // a name. The name "a=b" with the value "c=d" is written "a%3Db=c=d".
        if (isQueryCharacter(byte) || (isValue && byte == '=')) {
            out += character;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

}  // namespace

VLKURLQueryComponent::VLKURLQueryComponent(const platform::Url& url) {
    if (url.query()) *this = fromPercentEncodedQuery(*url.query());
}

VLKURLQueryComponent VLKURLQueryComponent::fromPercentEncodedQuery(std::string_view query) {
    VLKURLQueryComponent component;
    std::size_t start = 0;
    // The last item has no "&" after it, so its end is clamped to the size and start then passes
    // it. For "a=1&b=2" (size 7) start runs 0, 4, 8. An empty query gives one empty item, which is
    // skipped for lack of "=".
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        start = end + 1;
        // Only the first "=" separates, so "a=b=c" gives the value "b=c".
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        // A plus sign reads as a space, as in a form.
        std::string name(item.substr(0, equals));
        std::string value(item.substr(equals + 1));
        // Plus signs are replaced before percent-decoding, so that an escaped plus survives:
        // "1+2%2B3" becomes "1 2+3".
        for (auto* text : {&name, &value}) {
            for (char& c : *text) {
                if (c == '+') c = ' ';
            }
        }
        const auto decodedName = platform::url_encoding::removingPercentEncoding(name);
        const auto decodedValue = platform::url_encoding::removingPercentEncoding(value);
        if (decodedName && decodedValue) component.addParameter(*decodedName, *decodedValue);
    }
    return component;
}

std::vector<std::string> VLKURLQueryComponent::parameters() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
}

platform::ValueDictionary VLKURLQueryComponent::dictionaryValue() const {
    platform::ValueDictionary dictionary;
    for (const auto& [name, values] : entries_) {
        // addParameter never leaves a name without values, so the other branch means two or more.
        if (values.size() == 1) {
            dictionary.emplace(name, values.front());
        } else {
            dictionary.emplace(name, platform::ValueArray(values.begin(), values.end()));
        }
    }
    return dictionary;
}

std::optional<std::vector<std::string>> VLKURLQueryComponent::valuesForParameter(std::string_view name) const {
    const auto found = indexByName_.find(std::string(name));
    if (found == indexByName_.end()) return std::nullopt;
    return entries_[found->second].second;
}

void VLKURLQueryComponent::addParameter(std::string_view name, std::string_view value) {
    // The current size is the place a new entry is about to take. For a known name try_emplace
    // changes nothing and yields the stored place. Adding a=1, b=2, a=3 gives a with [1, 3] at 0
    // and b with [2] at 1, encoded as "a=1&a=3&b=2".
    const auto [position, inserted] = indexByName_.try_emplace(std::string(name), entries_.size());
    if (inserted) entries_.emplace_back(std::string(name), std::vector<std::string>{});
    entries_[position->second].second.emplace_back(value);
}

void VLKURLQueryComponent::addParameters(const std::vector<std::pair<std::string, std::string>>& parameters) {
    for (const auto& [name, value] : parameters) addParameter(name, value);
}

std::vector<platform::UrlQueryItem> VLKURLQueryComponent::queryItems() const {
    std::vector<platform::UrlQueryItem> items;
    for (const auto& [name, values] : entries_) {
        for (const auto& value : values) items.push_back({name, value});
    }
    return items;
}

std::string VLKURLQueryComponent::URLEncodedParameters() const {
    std::string encoded;
    for (const auto& item : queryItems()) {
        // Every item writes at least "=", so the text is empty only before the first one, even if
        // names and values are empty.
        if (!encoded.empty()) encoded += '&';
        appendEncoded(encoded, item.name, false);
        encoded += '=';
        appendEncoded(encoded, *item.value, true);
    }
    return encoded;
}

std::optional<platform::Url> VLKURLQueryComponent::URLByReplacingQueryInURL(const platform::Url& url) const {
    platform::UrlComponents components(url);
    // The text is already encoded; a setter that encoded it again would turn "%2B" into "%252B".
    components.setPercentEncodedQuery(URLEncodedParameters());
    return components.url();
}

std::string VLKURLQueryComponent::description() const {
    return "<VLKURLQueryComponent: " + describing::identity(this) +
           ", parameters: " + platform::Value(dictionaryValue()).debugDescription() + ">";
}

}  // namespace velk::oidc
