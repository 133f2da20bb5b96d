#pragma once

namespace velk::config {

// A typed Boolean answer of a configuration source. Reads hand it back wrapped in std::optional, so an
// absent value is told apart from false.
struct VelkConfigBoolVal {
    explicit VelkConfigBoolVal(bool value) : val(value) {}
    bool val;

    bool operator==(const VelkConfigBoolVal&) const = default;
};

}  // namespace velk::config
