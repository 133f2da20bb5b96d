/*
 * Hands the case to the platform base as its code, so cancelled is 0.
 */
#include "Authenticator/Coordinators/InlineAddAccountFlowError.h"

#include <cstdint>

namespace quarnel {

InlineAddAccountFlowError::InlineAddAccountFlowError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind)), kind_(kind) {}

}  // namespace quarnel
