// libFuzzer target for the query parser: any text parses without failing, and what it yields survives our own
// encoding and parsing unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OidcClient/Core/VLKURLQueryComponent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velk::oidc::VLKURLQueryComponent;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = VLKURLQueryComponent::fromPercentEncodedQuery(text);
    (void)parsed.dictionaryValue();
    (void)parsed.description();
    const auto reparsed = VLKURLQueryComponent::fromPercentEncodedQuery(parsed.URLEncodedParameters());
    if (!(reparsed == parsed)) std::abort();
    return 0;
}
