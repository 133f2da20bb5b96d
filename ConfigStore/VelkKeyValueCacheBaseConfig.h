#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkConfigProtocol.h"
#include "Platform/Value.h"

namespace velk::config {

// A named source that answers every read from one in-memory map of key to value.
//
// Typed reads convert strictly: a Boolean from a Boolean or exactly "true"/"false"; an integer from an
// integer or a text of an optional sign and decimal digits that fits 64 bits; a text only from a text; a
// list of texts only from a list whose elements are all texts. Parent reads look inside the parent's
// value when it is a dictionary.
//
// Every read takes the current map once (currentKeyValue) and works on that immutable snapshot. This class
// does not synchronise replacing the map with reading it; a subclass that changes the map while readers may
// run overrides currentKeyValue and setKeyValue with its own synchronisation.
class VelkKeyValueCacheBaseConfig : public virtual VelkConfigProtocol {
public:
    VelkKeyValueCacheBaseConfig(std::string configName, platform::ValueDictionary keyValue);

    std::string name() const override;
    virtual void setName(std::string name);

    virtual platform::ValueDictionary keyValue() const;
    virtual void setKeyValue(platform::ValueDictionary keyValue);

    std::vector<std::string> allKeys() const override;

    std::optional<platform::Value> valueWithKey(const std::string& key) const override;
    std::optional<VelkConfigBoolVal> boolValueWithKey(const std::string& key) const override;
    std::optional<std::string> stringWithKey(const std::string& key) const override;
    std::optional<std::vector<std::string>> stringArrayWithKey(const std::string& key) const override;
    std::optional<VelkConfigIntVal> intValueWithKey(const std::string& key) const override;

    std::optional<platform::Value> valueWithKey(const std::string& key, const std::string& parentKey) const override;
    std::optional<VelkConfigBoolVal> boolValueWithKey(const std::string& key,
                                                      const std::string& parentKey) const override;
    std::optional<std::string> stringWithKey(const std::string& key, const std::string& parentKey) const override;
    std::optional<std::vector<std::string>> stringArrayWithKey(const std::string& key,
                                                               const std::string& parentKey) const override;
    std::optional<VelkConfigIntVal> intValueWithKey(const std::string& key,
                                                    const std::string& parentKey) const override;

    // The conversions of the typed reads, for one stored value.
    static std::optional<VelkConfigBoolVal> boolFrom(const platform::Value& value);
    static std::optional<VelkConfigIntVal> intFrom(const platform::Value& value);
    static std::optional<std::string> stringFrom(const platform::Value& value);
    static std::optional<std::vector<std::string>> stringArrayFrom(const platform::Value& value);

protected:
    using KeyValueSnapshot = std::shared_ptr<const platform::ValueDictionary>;

    // The map the next read works on.
    virtual KeyValueSnapshot currentKeyValue() const;

    // The stored map itself, unsynchronised; for subclasses that guard it themselves.
    const KeyValueSnapshot& storedKeyValue() const { return keyValue_; }
    void storeKeyValue(KeyValueSnapshot keyValue) { keyValue_ = std::move(keyValue); }

private:
    std::optional<platform::Value> lookup(const std::string& key) const;
    std::optional<platform::Value> lookup(const std::string& key, const std::string& parentKey) const;

    mutable std::mutex nameMutex_;
    std::string name_;
    KeyValueSnapshot keyValue_;
};

}  // namespace velk::config
