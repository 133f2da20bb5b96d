#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigStore/VelkMutableConfigProtocol.h"
#include "Platform/Value.h"

namespace velk::config {

// The typed writes of a writable source, each turned into one value (a list of texts becomes a list value)
// and stored through the source's two value writes.
class TypedValueWrites : public virtual VelkMutableConfigProtocol {
public:
    bool setBoolWithKey(const std::string& key, bool value) override;
    bool setStringWithKey(const std::string& key, const std::string& value) override;
    bool setStringArrayWithKey(const std::string& key, const std::vector<std::string>& value) override;
    bool setIntWithKey(const std::string& key, std::int64_t value) override;

    bool setBoolWithKey(const std::string& key, const std::string& parentKey, bool value) override;
    bool setStringWithKey(const std::string& key, const std::string& parentKey, const std::string& value) override;
    bool setStringArrayWithKey(const std::string& key, const std::string& parentKey,
                               const std::vector<std::string>& value) override;
    bool setIntWithKey(const std::string& key, const std::string& parentKey, std::int64_t value) override;

protected:
    // Stores the value under the key; true once it is stored.
    virtual bool writeValue(const std::string& key, platform::Value value) = 0;
    // Stores the value under the key inside the parent key's dictionary (a new one when the parent holds
    // none); true once it is stored.
    virtual bool writeValue(const std::string& key, const std::string& parentKey, platform::Value value) = 0;
};

}  // namespace velk::config
