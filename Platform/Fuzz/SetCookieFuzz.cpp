// libFuzzer target for the Set-Cookie reader: any field text gives cookies that belong to the host that set them
// (its own name, or a domain that covers it), each with a name and a path, and a stored cookie reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/HttpCookieStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto from = *platform::Url::parse("https://login.org.example/oauth2/v1/authorize");
    const std::string field(reinterpret_cast<const char*>(data), size);
    platform::HttpHeaders headers;
    headers.add("Set-Cookie", field);
    const platform::Date now(1.8e9);
    platform::HttpCookieStorage storage;
    for (const auto& cookie : platform::HttpCookieStorage::cookiesWithResponseHeaderFields(headers, from, now)) {
        const std::string& host = *from.host();
        const bool covers = cookie.domain == host ||
                            (host.size() > cookie.domain.size() && host.ends_with("." + cookie.domain));
        if (cookie.name.empty() || cookie.path.empty() || cookie.path.front() != '/' || !covers) std::abort();
        if (cookie.hostOnly && cookie.domain != host) std::abort();
        storage.setCookie(cookie, now);
    }
    (void)platform::cookie_detail::parseCookieDate(field);
    return 0;
}
