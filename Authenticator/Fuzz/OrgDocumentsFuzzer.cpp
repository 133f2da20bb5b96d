// libFuzzer target for what an org sends the sign-in intake: a challenge token's payload, the organization and
// configuration documents, and the org's error body. Any input is answered without ending the process.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Authenticator/Manager/Challenge.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OrgProperties.h"
#include "Authenticator/Manager/Health/QNConfigurations.h"
#include "Platform/Encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::Bytes bytes(data, data + size);
    // The same bytes as a token payload: "header.<base64url of the bytes>.signature".
    (void)quarnel::Challenge::fromToken("e30." + platform::encoding::base64UrlEncode(bytes) + ".c2ln");
    try {
        const auto properties = quarnel::OrgProperties::decode(bytes);
        (void)properties.description();
    } catch (const platform::json::DecodingError&) {
    }
    try {
        (void)quarnel::QNConfigurations::decode(bytes);
    } catch (const platform::json::DecodingError&) {
    }
    try {
        (void)quarnel::ErrorResponse::decode(bytes).description();
    } catch (const platform::json::DecodingError&) {
    }
    return 0;
}
