// libFuzzer target for the compact-token parser: any input either parses into a token that prints back
// exactly as it was read, or fails with the parser's own error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VelkJWT/HMACSignature.h"
#include "VelkJWT/JSONWebToken.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velk::jwt::JSONWebToken;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)JSONWebToken::tokenDecoding(text);
    try {
        const JSONWebToken token(text, "JWT");
        require(token.compactString() == text);
        const auto& payload = token.payload();
        (void)payload.issuer();
        (void)payload.subject();
        (void)payload.audience();
        (void)payload.expirationTime();
        (void)payload.notBefore();
        (void)payload.issuedAt();
        (void)payload.jwtIdentifier();
        (void)token.decodedBytes(JSONWebToken::Part::signature);
        (void)token.signatureAlgorithm().name();
        const velk::jwt::HMACSignature checker(platform::Bytes{1, 2, 3}, velk::jwt::HashFunction::sha256);
        (void)checker.validate(token);
    } catch (const JSONWebToken::Error&) {
        // The expected way for malformed input to end.
    }
    return 0;
}
