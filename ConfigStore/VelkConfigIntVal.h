#pragma once

#include <cstdint>

namespace velk::config {

// A typed integer answer of a configuration source (the full signed 64-bit range). Reads hand it back
// wrapped in std::optional, so an absent value is told apart from 0.
struct VelkConfigIntVal {
    explicit VelkConfigIntVal(std::int64_t value) : val(value) {}
    std::int64_t val;

    bool operator==(const VelkConfigIntVal&) const = default;
};

}  // namespace velk::config
