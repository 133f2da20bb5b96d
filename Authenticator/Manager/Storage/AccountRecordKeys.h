#pragma once

#include <string_view>

namespace quarnel {

// User and org records live in the application group's suite under their identifiers, beside the keys of the
// suite's other writers: the trace identifier, the device-health cache, the legacy settings record, the device
// SDK's entries and the token library's key cache. An identifier comes from the org's tokens, so one that is empty
// or equal to such a key (or under one of their prefixes) is refused: stored there, it would overwrite another
// writer's entry, or another org's record through it.
[[nodiscard]] bool isReservedRecordKey(std::string_view identifier);

}  // namespace quarnel
