/*
 * Gives each add-account failure its code, name and message key; a new Kind needs a case in both
 * switches.
 */
#include "Authenticator/Coordinators/AddAccountFlowError.h"

#include <cstdint>

namespace quarnel {

const char* toString(AddAccountFlowError::Kind kind) {
    switch (kind) {
        case AddAccountFlowError::Kind::invalidURL:
            return "invalidURL";
        case AddAccountFlowError::Kind::cancelled:
            return "cancelled";
    }
    return "";
}

// The code follows declaration order, so cancelled gives 1 and reordering Kind would change it.
AddAccountFlowError::AddAccountFlowError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), toString(kind)), kind_(kind) {}

std::optional<std::string> AddAccountFlowError::presentableMessageKey() const {
    switch (kind_) {
        case Kind::invalidURL:
            return "weCouldntFindYourSignInURL";
        case Kind::cancelled:
            return "Cancelled";
    }
    // Reached only by a value outside the enumerators, which then has no message key.
    return std::nullopt;
}

}  // namespace quarnel
