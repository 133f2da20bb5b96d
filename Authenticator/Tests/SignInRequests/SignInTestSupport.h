#pragma once

#include <string>

#include "Platform/Encoding.h"

namespace quarnel::testing {

inline std::string base64Url(const std::string& text) {
    return platform::encoding::base64UrlEncode(platform::Bytes(text.begin(), text.end()));
}

// A compact token with this payload, which reads as a challenge; nothing looks at the signature before validation.
inline std::string unvalidatedToken(const std::string& payload) {
    return base64Url(R"({"alg":"ES256"})") + "." + base64Url(payload) + ".c2lnbmF0dXJl";
}

}  // namespace quarnel::testing
