#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkConfigBoolVal.h"
#include "ConfigStore/VelkConfigIntVal.h"
#include "Platform/Value.h"

namespace velk::config {

// The read side that every configuration source offers.
//
// The extensions (VelkConfigWithSyncProtocol, VelkMutableConfigWithDeleteProtocol, VelkMutableConfigProtocol)
// derive from this class virtually, and so must every source that implements more than one of them: the
// collection tests a source for a capability with dynamic_cast, and each source object holds exactly one
// VelkConfigProtocol part.
//
// How a source converts a stored value to the asked type, and how it finds a key under a parent key, is the
// source's own rule; the collection takes the answers as they come. The collection may call any of these from
// any thread at the same time.
class VelkConfigProtocol {
public:
    virtual ~VelkConfigProtocol() = default;

    // The source's name; a collection refuses a second source of the same name.
    virtual std::string name() const = 0;
    // The keys the source holds (used to build snapshots).
    virtual std::vector<std::string> allKeys() const = 0;

    virtual std::optional<platform::Value> valueWithKey(const std::string& key) const = 0;
    virtual std::optional<VelkConfigBoolVal> boolValueWithKey(const std::string& key) const = 0;
    virtual std::optional<std::string> stringWithKey(const std::string& key) const = 0;
    virtual std::optional<std::vector<std::string>> stringArrayWithKey(const std::string& key) const = 0;
    virtual std::optional<VelkConfigIntVal> intValueWithKey(const std::string& key) const = 0;

    // The same reads for a key under a parent key.
    virtual std::optional<platform::Value> valueWithKey(const std::string& key, const std::string& parentKey) const = 0;
    virtual std::optional<VelkConfigBoolVal> boolValueWithKey(const std::string& key,
                                                              const std::string& parentKey) const = 0;
    virtual std::optional<std::string> stringWithKey(const std::string& key, const std::string& parentKey) const = 0;
    virtual std::optional<std::vector<std::string>> stringArrayWithKey(const std::string& key,
                                                                       const std::string& parentKey) const = 0;
    virtual std::optional<VelkConfigIntVal> intValueWithKey(const std::string& key,
                                                            const std::string& parentKey) const = 0;
};

}  // namespace velk::config
