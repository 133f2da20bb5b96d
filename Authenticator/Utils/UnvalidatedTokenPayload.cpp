/*
 * Cuts the second dot-separated part out of a compact token and base64url-decodes it in the way
 * the caller picks, without looking at the signature.
 */
#include "Authenticator/Utils/UnvalidatedTokenPayload.h"

#include <algorithm>

#include "Platform/Encoding.h"

namespace quarnel {

std::optional<platform::Bytes> unvalidatedTokenPayload(std::string_view token, std::size_t leastParts,
                                                       PayloadDecoding decoding) {
    const auto parts = static_cast<std::size_t>(std::count(token.begin(), token.end(), '.')) + 1;
    // Two parts are demanded even when leastParts is 0 or 1, so a dot exists and the find below
    // cannot fail.
    if (parts < std::max<std::size_t>(leastParts, 2)) return std::nullopt;
    const auto start = token.find('.') + 1;
    const auto end = token.find('.', start);
    // In "aa.bb.cc" start is 3 and end is 5, giving "bb"; in "aa.bb" there is no second dot and
    // the rest is taken.
    const auto payload = token.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    switch (decoding) {
        case PayloadDecoding::skippingUnknownCharacters:
            return platform::encoding::base64UrlDecodeIgnoringUnknownCharacters(payload);
        case PayloadDecoding::asTokenParts:
            return platform::encoding::base64UrlDecodeCompletingPadding(payload);
    }
    return std::nullopt;
}

}  // namespace quarnel
