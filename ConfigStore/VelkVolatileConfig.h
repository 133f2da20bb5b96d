#pragma once

#include <string>
#include <vector>

#include "ConfigStore/TypedValueWrites.h"
#include "ConfigStore/VelkKeyValueCacheBaseConfig.h"
#include "VelkLogger/ReadWriteLock.h"

namespace velk::config {

// A writable source that lives only in memory. Reads are the base's; each write replaces the map under
// this source's own lock (readers keep working on the map they took), so one instance may be used from
// any number of threads.
class VelkVolatileConfig : public VelkKeyValueCacheBaseConfig, public TypedValueWrites {
public:
    VelkVolatileConfig(std::string name, platform::ValueDictionary keyValue);

    platform::ValueDictionary keyValue() const override;
    void setKeyValue(platform::ValueDictionary keyValue) override;

    // Completion: the keys of the deleted value when it was a dictionary (else none), and whether a value
    // was removed.
    void deleteWithKey(const std::string& key, const DeleteCompletion& onCompletion) override;
    // Removes the key under the parent; removing its last entry removes the parent key too.
    bool deleteWithKey(const std::string& key, const std::string& parent) override;
    void clearConfig() override;

protected:
    KeyValueSnapshot currentKeyValue() const override;
    // Each write replaces the map; always true.
    bool writeValue(const std::string& key, platform::Value value) override;
    bool writeValue(const std::string& key, const std::string& parentKey, platform::Value value) override;

private:
    mutable logger::ReadWriteLock lock_;
};

}  // namespace velk::config
