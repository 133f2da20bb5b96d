/*
 * Converts a plain number to the enumeration only when a table lists it, by a linear search.
 */
#include "Authenticator/Manager/Loopback/HTTPStatusCode.h"

#include <algorithm>
#include <array>

namespace quarnel {

namespace {

// Must list the same numbers as the enumeration: a case added only there would come back as
// nothing.
constexpr std::array kKnownCodes = {
    100, 101, 102, 103,                                                                             //
    200, 201, 202, 203, 204, 205, 206, 207, 208, 226,                                               //
    300, 301, 302, 303, 304, 305, 307, 308,                                                         //
    400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418,  //
    421, 422, 423, 424, 425, 426, 428, 429, 431, 440, 444, 449, 450, 451,                           //
    495, 496, 497, 498, 499,                                                                        //
    500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 530, 599,
};
// Guards the count alone, so a new code means raising this number too.
static_assert(kKnownCodes.size() == 74);

}  // namespace

std::optional<HTTPStatusCode> httpStatusCode(int rawValue) {
    // The search has to precede the cast, which would accept any int: 307 gives temporaryRedirect,
    // 306 gives nothing.
    if (std::find(kKnownCodes.begin(), kKnownCodes.end(), rawValue) == kKnownCodes.end()) return std::nullopt;
    return static_cast<HTTPStatusCode>(rawValue);
}

}  // namespace quarnel
