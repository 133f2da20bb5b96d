#pragma once

#include <string>

#include "ConfigStore/TypedValueWrites.h"
#include "ConfigStore/VelkUserDefaultsReadOnlyConfig.h"

namespace velk::config {

// The writable user-defaults source: the read-only source plus typed writes into the user-defaults object's
// application domain. A write answers true once the value is stored, false when the user defaults could
// not store it.
class VelkUserDefaultsConfig : public VelkUserDefaultsReadOnlyConfig, public TypedValueWrites {
public:
    using VelkUserDefaultsReadOnlyConfig::VelkUserDefaultsReadOnlyConfig;

protected:
    bool writeValue(const std::string& key, platform::Value value) override;
    // The parent's dictionary (a new one when it holds none) with the key set, stored whole under the parent
    // key.
    bool writeValue(const std::string& key, const std::string& parentKey, platform::Value value) override;
};

}  // namespace velk::config
