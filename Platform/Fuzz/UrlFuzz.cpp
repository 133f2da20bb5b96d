// libFuzzer target for URL parsing and the components round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = platform::Url::parse(text);
    if (!url) return 0;
    // A URL that was accepted splits into components that make the same URL again.
    const platform::UrlComponents components(*url);
    const auto rebuilt = components.url();
    if (!rebuilt || rebuilt->path() != url->path() || rebuilt->query() != url->query() ||
        rebuilt->host() != url->host() || rebuilt->port() != url->port()) {
        std::abort();
    }
    (void)components.queryItems();
    (void)url->appendingPathComponent(text.substr(0, 16));
    return 0;
}
