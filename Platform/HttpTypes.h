#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Url.h"

namespace platform {

// Header fields in the order they were first given. Names compare without regard to letter case and keep
// the spelling of their first appearance; adding a value to a field that exists appends it after ", ".
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    // Each pair is added in turn.
    HttpHeaders(std::initializer_list<Field> fields);

    // Appends the value to the field, or makes the field when there is none.
    void add(std::string_view name, std::string_view value);
    // Replaces the field's value (in place), or makes the field at the end.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != fields_.end(); }

    const std::vector<Field>& fields() const { return fields_; }
    std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
    std::vector<Field>::const_iterator end() const { return fields_.end(); }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

    // Same fields with the same values in the same order; names compare without regard to case.
    bool operator==(const HttpHeaders& other) const;

private:
    std::vector<Field>::const_iterator find(std::string_view name) const;
    std::vector<Field> fields_;
};

// One request. The URL must be https, or http to a loopback host ("localhost", 127.0.0.0/8, ::1); any other
// address is refused before a connection is made.
struct HttpRequest {
    explicit HttpRequest(Url address) : url(std::move(address)) {}

    Url url;
    std::string httpMethod = "GET";
    HttpHeaders headers;
    // A request with a body and no "Content-Type" goes out as "application/x-www-form-urlencoded".
    std::optional<Bytes> httpBody;
    // Bounds the whole exchange, redirects included.
    std::chrono::milliseconds timeoutInterval{std::chrono::seconds(60)};
    // Whether redirects (301, 302, 303, 307, 308) are followed; absent: as the session is configured. Each
    // hop must meet the same address rule as the request itself.
    std::optional<bool> followRedirects;
    // A body longer than this fails the request with url_error::kDataLengthExceedsMaximum; absent: no limit.
    std::optional<std::size_t> maximumBodySize;
};

// The answer to a request. HTTP error statuses are answers too, not errors.
struct HttpResponse {
    Url url;  // where the answer came from, after any redirects
    int statusCode = 0;
    // Fields that the server repeated are joined into one value with ", ".
    HttpHeaders headers;
    Bytes body;

    // The reason phrase of a status, as the platform's URL layer writes it ("not found" for 404); statuses it
    // does not know give "server error" (5xx), "client error" (4xx), "redirected" (3xx), "success" (2xx) or
    // "informational" (1xx).
    static std::string localizedString(int statusCode);
};

// Transport errors, with the URL-loading codes that callers test.
namespace url_error {

inline constexpr const char* kDomain = "NSURLErrorDomain";

inline constexpr std::int64_t kUnknown = -1;  // every transport failure without a code of its own
inline constexpr std::int64_t kCancelled = -999;
inline constexpr std::int64_t kTimedOut = -1001;
inline constexpr std::int64_t kUnsupportedUrl = -1002;  // a scheme other than http and https
inline constexpr std::int64_t kCannotConnectToHost = -1004;
inline constexpr std::int64_t kNetworkConnectionLost = -1005;
inline constexpr std::int64_t kHttpTooManyRedirects = -1007;
inline constexpr std::int64_t kNotConnectedToInternet = -1009;
// An answer that breaks the session's limits, such as a header section too large to read.
inline constexpr std::int64_t kBadServerResponse = -1011;
// Plain http to a host that is not loopback.
inline constexpr std::int64_t kRequiresSecureConnection = -1022;
inline constexpr std::int64_t kDataLengthExceedsMaximum = -1103;

// User-info key of the transport's own account of the failure (a text), when there is one.
inline constexpr const char* kDebugDescriptionKey = "NSDebugDescription";

// An error of kDomain with the code's standard text as its description and the detail, when given, under
// kDebugDescriptionKey. The failing address is not kept: a query may carry a credential.
Error make(std::int64_t code, const std::string& detail = {});

}  // namespace url_error

}  // namespace platform
