/*
 * Declares the typed writes of a configuration source on top of key deletion and clearing; it
 * holds no state and leaves storage to the implementing class. The parent overloads take the key
 * first and the parent second, the same order as deleteWithKey.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigStore/VelkMutableConfigWithDeleteProtocol.h"

namespace velk::config {

// A writable source: typed writes, with and without a parent key. Each answers true when the source
// stored the value.
class VelkMutableConfigProtocol : public virtual VelkMutableConfigWithDeleteProtocol {
public:
    virtual bool setBoolWithKey(const std::string& key, bool value) = 0;
    virtual bool setStringWithKey(const std::string& key, const std::string& value) = 0;
    virtual bool setStringArrayWithKey(const std::string& key, const std::vector<std::string>& value) = 0;
    virtual bool setIntWithKey(const std::string& key, std::int64_t value) = 0;

    virtual bool setBoolWithKey(const std::string& key, const std::string& parentKey, bool value) = 0;
    // All three arguments share one type, so a swapped order still compiles: ("theme", "ui",
    // "dark") stores "dark" for "theme" under "ui".
    virtual bool setStringWithKey(const std::string& key, const std::string& parentKey, const std::string& value) = 0;
    virtual bool setStringArrayWithKey(const std::string& key, const std::string& parentKey,
                                       const std::vector<std::string>& value) = 0;
    virtual bool setIntWithKey(const std::string& key, const std::string& parentKey, std::int64_t value) = 0;
};

}  // namespace velk::config
