#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ConfigStore/VelkConfigObserverProtocol.h"

namespace velk::config {

// Registration of observers. Observers are held weakly: registering never keeps one alive, and a freed
// observer drops out by itself. The completion handler runs on the calling thread before the operation
// returns, after the table's lock was released, so it may register or remove observers itself.
class VelkConfigObserverWeakRefProtocol {
public:
    using CompletionHandler = std::function<void()>;
    using Observer = std::shared_ptr<VelkConfigObserverProtocol>;

    virtual ~VelkConfigObserverWeakRefProtocol() = default;

    // Files the observer under (no parent, key, keyWithAnyParent); the handler always runs.
    virtual void registerObserverForUpdatesWithAnyParentWithKey(const std::string& key, const Observer& observer,
                                                                const CompletionHandler& completionHandler) = 0;
    // Files the observer under (parentKey, key, parentAndKey); the handler always runs.
    virtual void registerObserverForUpdatesWithParentKey(const std::string& parentKey, const std::string& key,
                                                         const Observer& observer,
                                                         const CompletionHandler& completionHandler) = 0;
    // Files the observer under (no parent, key, keyWithoutAnyParent); the handler always runs.
    virtual void registerObserverForUpdatesWithKeyWithoutAnyParent(const std::string& key, const Observer& observer,
                                                                   const CompletionHandler& completionHandler) = 0;

    // The removals run the handler only when something was ever filed under the key.
    virtual void removeObserverForUpdatesWithAnyParentWithKey(const std::string& key, const Observer& observer,
                                                              const CompletionHandler& completionHandler) = 0;
    virtual void removeObserverForUpdatesWithParentKey(const std::string& parentKey, const std::string& key,
                                                       const Observer& observer,
                                                       const CompletionHandler& completionHandler) = 0;
    virtual void removeObserverForUpdatesWithKeyWithoutAnyParent(const std::string& key, const Observer& observer,
                                                                 const CompletionHandler& completionHandler) = 0;
};

}  // namespace velk::config
