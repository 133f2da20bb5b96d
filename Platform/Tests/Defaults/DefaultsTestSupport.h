#pragma once

#include <ostream>

#include "Platform/Value.h"

namespace platform {
// Readable values in test failure messages.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << value.debugDescription();
}
}  // namespace platform
