#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ConfigStore/VelkConfigObserverKey.h"
#include "ConfigStore/VelkConfigObserverWeakRefProtocol.h"
#include "VelkLogger/ReadWriteLock.h"

namespace velk::config {

// The table of weakly held observers, one set per observer key ever registered. A key keeps its (possibly
// empty) set for the life of the table: "nobody is registered any more" and "never registered" are told
// apart by observers(forKey).
class VelkConfigObserverWeakRef : public virtual VelkConfigObserverWeakRefProtocol {
public:
    VelkConfigObserverWeakRef() = default;

    void registerObserverForUpdatesWithAnyParentWithKey(const std::string& key, const Observer& observer,
                                                        const CompletionHandler& completionHandler) override;
    void registerObserverForUpdatesWithParentKey(const std::string& parentKey, const std::string& key,
                                                 const Observer& observer,
                                                 const CompletionHandler& completionHandler) override;
    void registerObserverForUpdatesWithKeyWithoutAnyParent(const std::string& key, const Observer& observer,
                                                           const CompletionHandler& completionHandler) override;
    void removeObserverForUpdatesWithAnyParentWithKey(const std::string& key, const Observer& observer,
                                                      const CompletionHandler& completionHandler) override;
    void removeObserverForUpdatesWithParentKey(const std::string& parentKey, const std::string& key,
                                               const Observer& observer,
                                               const CompletionHandler& completionHandler) override;
    void removeObserverForUpdatesWithKeyWithoutAnyParent(const std::string& key, const Observer& observer,
                                                         const CompletionHandler& completionHandler) override;

    // The live observers filed under key, or none when nothing was ever filed under it. The answer holds
    // the observers strongly, so they stay alive while the caller uses them.
    std::optional<std::vector<Observer>> observers(const VelkConfigObserverKey& key) const;

protected:
    void registerObserver(const VelkConfigObserverKey& key, const Observer& observer,
                          const CompletionHandler& completionHandler);
    void removeObserver(const VelkConfigObserverKey& key, const Observer& observer,
                        const CompletionHandler& completionHandler);

private:
    using WeakObserverSet = std::vector<std::weak_ptr<VelkConfigObserverProtocol>>;

    mutable logger::ReadWriteLock lock;
    std::unordered_map<VelkConfigObserverKey, WeakObserverSet, VelkConfigObserverKeyHash> _observers;
};

}  // namespace velk::config
