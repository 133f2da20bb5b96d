#pragma once

#include <map>
#include <string>

#include "Platform/Value.h"

namespace velk::config {

// What an observer of configuration changes receives. Every call arrives on the global default dispatch
// queue and carries the value effective in the collection when it was looked up.
class VelkConfigObserverProtocol {
public:
    virtual ~VelkConfigObserverProtocol() = default;

    // A key without parent key changed and still has a value.
    virtual void onConfigUpdateWithKey(const std::string& key, const platform::Value& value) = 0;
    // A key under a parent key changed, for an observer registered for that pair.
    virtual void onConfigUpdateWithKey(const std::string& key, const std::string& parentKey,
                                       const platform::Value& value) = 0;
    // Keys of this name changed under one or more parent keys in one update (parent key to value).
    virtual void onConfigUpdateWithAnyParentWithKey(const std::string& key,
                                                    const std::map<std::string, platform::Value>& values) = 0;
};

}  // namespace velk::config
