#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConfigStore/VelkMutableConfigWithDeleteProtocol.h"
#include "Platform/UserDefaults.h"

namespace velk::config {

// A source over a user-defaults object: reads through the object's whole search list, lists the keys the
// object can see except the system's, deletes keys from its application domain and clears a named
// persistent domain. Offers no typed writes (see VelkUserDefaultsConfig).
//
// Typed reads take a Boolean from a Boolean or the numbers 0 and 1, an integer from an integer, a Boolean
// (0 or 1) or a whole real in range, a text only from a text, and a list of texts only from a list of texts.
//
// Safe to use from any thread: the user-defaults object is, and the two replaceable fields are guarded.
class VelkUserDefaultsReadOnlyConfig : public virtual VelkMutableConfigWithDeleteProtocol {
public:
    VelkUserDefaultsReadOnlyConfig(std::string name, std::shared_ptr<platform::UserDefaults> userDefaults,
                                   std::string persistentDomain);

    std::string name() const override;
    void setName(std::string name);
    std::shared_ptr<platform::UserDefaults> userDefaults() const;
    void setUserDefaults(std::shared_ptr<platform::UserDefaults> userDefaults);
    const std::string& persistentDomain() const { return persistentDomain_; }

    // The keys userDefaults can see, in its dictionary's order, without the system-defaults keys.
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

    // Completion: the keys of the removed value when it was a dictionary (else none) and true; no list and
    // false when there was nothing to remove or the removal could not be stored.
    void deleteWithKey(const std::string& key, const DeleteCompletion& onCompletion) override;
    // Removes the key from the dictionary under the parent key; removing the last entry removes the parent
    // key. False when there was nothing to remove or the change could not be stored.
    bool deleteWithKey(const std::string& key, const std::string& parent) override;
    // Removes the persistent domain named persistentDomain and synchronises.
    void clearConfig() override;

    // The keys of the "<bundle id>.system-defaults" suite, read once per process on first use; empty when
    // that suite cannot be opened.
    static const std::vector<std::string>& systemDefaultsKeys();

    // The typed conversions of the reads, for one stored value.
    static std::optional<VelkConfigBoolVal> boolFrom(const platform::Value& value);
    static std::optional<VelkConfigIntVal> intFrom(const platform::Value& value);
    static std::optional<std::vector<std::string>> stringArrayFrom(const platform::Value& value);

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    const std::string persistentDomain_;
};

}  // namespace velk::config
