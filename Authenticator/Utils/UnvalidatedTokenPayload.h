#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "Platform/Bytes.h"

namespace quarnel {

// How the payload part of a token is base64url-decoded.
enum class PayloadDecoding {
    // Characters outside the alphabet (line breaks, spaces) are skipped, as the token library's lenient decoder does.
    skippingUnknownCharacters,
    // As the token library reads a token's parts: missing padding completed, any other character refused.
    asTokenParts,
};

// The payload of a compact token ("header.payload.signature") read before, or without, anyone checking its signature
// and claims: enough to tell whose token it is and where it goes, never a reason to trust what it says. The second of
// the token's dot-separated parts, decoded; none when the token has fewer than leastParts parts (at least two) or
// that part does not decode.
std::optional<platform::Bytes> unvalidatedTokenPayload(std::string_view token, std::size_t leastParts,
                                                       PayloadDecoding decoding);

}  // namespace quarnel
