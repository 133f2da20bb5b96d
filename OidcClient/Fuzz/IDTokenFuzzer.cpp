// libFuzzer target for the ID-token reader: any text gives a token whose required claims are all there, or no
// token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OidcClient/Core/VLKIDToken.h"
#include "OidcClient/Core/VLKLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velk::oidc::VLKIDToken;
    static const bool quiet = [] {
        velk::oidc::log::setSink([](auto, std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto token = VLKIDToken::fromString(text);
    if (!token) return 0;
    if (!token->header().is_object() || !token->claims().is_object()) std::abort();
    (void)token->issuer().string();
    (void)token->subject();
    (void)token->audience().size();
    (void)token->expiresAt();
    (void)token->issuedAt();
    (void)token->nonce();
    return 0;
}
