#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigStore/VelkMutableConfigProtocol.h"
#include "ConfigStore/VelkUserDefaultsReadOnlyConfig.h"

namespace velk::config {

// The writable user-defaults source: the read-only source plus typed writes into the user-defaults object's
// application domain. A write answers true once the value is stored, false when the user defaults could
// not store it.
class VelkUserDefaultsConfig : public VelkUserDefaultsReadOnlyConfig, public virtual VelkMutableConfigProtocol {
public:
    using VelkUserDefaultsReadOnlyConfig::VelkUserDefaultsReadOnlyConfig;

    bool setBoolWithKey(const std::string& key, bool value) override;
    bool setStringWithKey(const std::string& key, const std::string& value) override;
    bool setStringArrayWithKey(const std::string& key, const std::vector<std::string>& value) override;
    bool setIntWithKey(const std::string& key, std::int64_t value) override;

    bool setBoolWithKey(const std::string& key, const std::string& parentKey, bool value) override;
    bool setStringWithKey(const std::string& key, const std::string& parentKey, const std::string& value) override;
    bool setStringArrayWithKey(const std::string& key, const std::string& parentKey,
                               const std::vector<std::string>& value) override;
    bool setIntWithKey(const std::string& key, const std::string& parentKey, std::int64_t value) override;

private:
    bool setValueWithKey(const std::string& key, const platform::Value& value);
    // The shared step of the parent-key writes: the parent's dictionary (a new one when it holds none)
    // with the key set, stored whole under the parent key.
    bool setValueWithKey(const std::string& key, const std::string& parentKey, const platform::Value& value);
};

}  // namespace velk::config
