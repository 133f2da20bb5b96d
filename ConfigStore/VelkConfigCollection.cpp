/*
 * Keeps an ordered list of configuration sources and an index by name, and answers a read from the
 * first source in the list that has a value. Both containers stay unchanged once published: a push
 * or clear installs new ones under the lock, while readers copy a shared pointer and go on without
 * locking. Writes and deletes look up one source by name and throw if it is absent or lacks the
 * needed interface. A successful update downloads, applies the result to the source, queues the
 * observer calls and then runs the caller's callback, in that order.
 */
#include "ConfigStore/VelkConfigCollection.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "ConfigStore/VelkConfigError.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

namespace velk::config {

namespace {

using AnyParentTable = std::map<std::string, std::map<std::string, platform::Value>>;

// Asks the sources in list order and stops at the first engaged optional. Presence decides, not
// content: a source that answers false or 0 hides a true or 5 further down. The front() call sits
// inside decltype and is not evaluated, so an empty list simply yields nullopt.
template <class Read>
auto firstAnswer(const std::vector<VelkConfigCollectionProtocol::Source>& configs, Read read)
    -> decltype(read(*configs.front())) {
    for (const auto& config : configs) {
        if (auto answer = read(*config)) {
            return answer;
        }
    }
    return std::nullopt;
}

}  // namespace

VelkConfigCollection::VelkConfigCollection(std::shared_ptr<platform::DispatchQueue> observerQueue)
    : observerQueue_(std::move(observerQueue)) {}

std::shared_ptr<VelkConfigCollection> VelkConfigCollection::create() {
    return create(platform::DispatchQueue::global(platform::QualityOfService::defaultQoS));
}

std::shared_ptr<VelkConfigCollection> VelkConfigCollection::create(
    std::shared_ptr<platform::DispatchQueue> observerQueue) {
    // Checked once here because dispatchToObserver() dereferences the queue without a test.
    if (!observerQueue) {
        throw std::invalid_argument("The observer queue must not be null");
    }
    // std::make_shared cannot reach the protected constructor, hence the plain new.
    return std::shared_ptr<VelkConfigCollection>(new VelkConfigCollection(std::move(observerQueue)));
}

// The index is built first and doubles as the validation, so a null source or a repeated name
// throws before a collection exists. For sources named a, b, a the third emplace() reports false
// and the call throws for a.
std::shared_ptr<VelkConfigCollection> VelkConfigCollection::createWithConfigsInPriorityOrder(
    const std::vector<Source>& configs) {
    std::map<std::string, Source> index;
    for (const auto& config : configs) {
        if (!config) {
            throw std::invalid_argument("A configuration source must not be null");
        }
        auto name = config->name();
        if (!index.emplace(name, config).second) {
            throw VelkConfigError::configSourceWithSameNameAlreadyExists(name);
        }
    }
    // The members are set without the lock because no other thread can see the collection until it
    // is returned.
    auto collection = create();
    collection->_configs = std::make_shared<const std::vector<Source>>(configs);
    collection->_configDictionary = std::make_shared<const std::map<std::string, Source>>(std::move(index));
    return collection;
}

// MARK: - Sources

VelkConfigCollection::SourceList VelkConfigCollection::configsSnapshot() const {
    // Only the shared pointer is copied under the lock. The caller can then walk the list while
    // another thread pushes or clears, since those install a different list; the sources
    // themselves are still shared.
    logger::ReadLockGuard guard(lock);
    return _configs;
}

// This snapshot and configsSnapshot() lock separately, so a push or clear may fall between the
// two. Code that needs the list and the index to agree must copy both under one guard.
VelkConfigCollection::SourceIndex VelkConfigCollection::configDictionarySnapshot() const {
    logger::ReadLockGuard guard(lock);
    return _configDictionary;
}

bool VelkConfigCollection::pushConfig(const Source& config, bool toTop) {
    if (!config) {
        throw std::invalid_argument("A configuration source must not be null");
    }
    // The name is read before locking, so a source is never called while the lock is held.
    auto name = config->name();
    {
        // The name check and the swap share one write lock; otherwise two threads pushing the same
        // name could both pass the check.
        logger::WriteLockGuard guard(lock);
        if (_configDictionary->count(name) == 0) {
            // Both copies are finished before either member is replaced, so an exception while
            // copying leaves the list and the index as they were. Readers that hold the old list
            // keep it alive.
            auto configs = std::make_shared<std::vector<Source>>(*_configs);
            // With the list [b, c], pushing a gives [a, b, c] at top priority and [b, c, a] at
            // lowest.
            configs->insert(toTop ? configs->begin() : configs->end(), config);
            auto index = std::make_shared<std::map<std::string, Source>>(*_configDictionary);
            index->emplace(name, config);
            _configs = std::move(configs);
            _configDictionary = std::move(index);
            return true;
        }
    }
    // Reached only when the name is taken, so the method either returns true or throws. The
    // guard's scope has ended by now, and the error is built without the lock.
    throw VelkConfigError::configSourceWithSameNameAlreadyExists(name);
}

bool VelkConfigCollection::pushConfigToTopPriorityWithConfig(const Source& config) {
    return pushConfig(config, true);
}

bool VelkConfigCollection::pushConfigToLowestPriorityWithConfig(const Source& config) {
    return pushConfig(config, false);
}

bool VelkConfigCollection::isEmpty() const {
    return configsSnapshot()->empty();
}

// An unknown name and a source without the mutable interface throw different errors, so the result
// is never null. It shares ownership: a source dropped from the collection meanwhile stays alive,
// and the write then lands in a source that reads no longer reach.
std::shared_ptr<VelkMutableConfigProtocol> VelkConfigCollection::writableConfig(const std::string& configName) const {
    auto index = configDictionarySnapshot();
    auto entry = index->find(configName);
    if (entry == index->end()) {
        throw VelkConfigError::configSourceDoesNotExist(configName);
    }
    auto writable = std::dynamic_pointer_cast<VelkMutableConfigProtocol>(entry->second);
    if (!writable) {
        throw VelkConfigError::configSourceImmutable(configName);
    }
    return writable;
}

// The same lookup as writableConfig(), but against the delete interface, so a source that accepts
// writes and does not implement deletion is reported as immutable here too.
std::shared_ptr<VelkMutableConfigWithDeleteProtocol> VelkConfigCollection::deletableConfig(
    const std::string& configName) const {
    auto index = configDictionarySnapshot();
    auto entry = index->find(configName);
    if (entry == index->end()) {
        throw VelkConfigError::configSourceDoesNotExist(configName);
    }
    auto deletable = std::dynamic_pointer_cast<VelkMutableConfigWithDeleteProtocol>(entry->second);
    if (!deletable) {
        throw VelkConfigError::configSourceImmutable(configName);
    }
    return deletable;
}

// MARK: - Reads

std::optional<platform::Value> VelkConfigCollection::effectiveValue(const std::string& key) const {
    return firstAnswer(*configsSnapshot(), [&](const VelkConfigProtocol& config) { return config.valueWithKey(key); });
}

std::optional<platform::Value> VelkConfigCollection::effectiveValue(const std::string& key,
                                                                    const std::string& parentKey) const {
    return firstAnswer(*configsSnapshot(),
                       [&](const VelkConfigProtocol& config) { return config.valueWithKey(key, parentKey); });
}

platform::Value VelkConfigCollection::value(const std::string& key, const platform::Value& defaultVal) const {
    return effectiveValue(key).value_or(defaultVal);
}

// The default applies only when no source answers. Typed reads use the sources' own typed getters,
// so a source whose getter returns nullopt is passed over and the next one is asked.
bool VelkConfigCollection::boolValue(const std::string& key, bool defaultVal) const {
    auto answer =
        firstAnswer(*configsSnapshot(), [&](const VelkConfigProtocol& config) { return config.boolValueWithKey(key); });
    return answer ? answer->val : defaultVal;
}

std::string VelkConfigCollection::string(const std::string& key, const std::string& defaultVal) const {
    return firstAnswer(*configsSnapshot(), [&](const VelkConfigProtocol& config) { return config.stringWithKey(key); })
        .value_or(defaultVal);
}

std::vector<std::string> VelkConfigCollection::stringArray(const std::string& key,
                                                           const std::vector<std::string>& defaultVal) const {
    return firstAnswer(*configsSnapshot(),
                       [&](const VelkConfigProtocol& config) { return config.stringArrayWithKey(key); })
        .value_or(defaultVal);
}

std::int64_t VelkConfigCollection::intValue(const std::string& key, std::int64_t defaultVal) const {
    auto answer =
        firstAnswer(*configsSnapshot(), [&](const VelkConfigProtocol& config) { return config.intValueWithKey(key); });
    return answer ? answer->val : defaultVal;
}

// The search runs per pair of key and parent key. Two children of the same parent can therefore
// come from different sources.
bool VelkConfigCollection::boolValue(const std::string& key, const std::string& parentKey, bool defaultVal) const {
    auto answer = firstAnswer(
        *configsSnapshot(), [&](const VelkConfigProtocol& config) { return config.boolValueWithKey(key, parentKey); });
    return answer ? answer->val : defaultVal;
}

std::string VelkConfigCollection::string(const std::string& key, const std::string& parentKey,
                                         const std::string& defaultVal) const {
    return firstAnswer(*configsSnapshot(),
                       [&](const VelkConfigProtocol& config) { return config.stringWithKey(key, parentKey); })
        .value_or(defaultVal);
}

std::vector<std::string> VelkConfigCollection::stringArray(const std::string& key, const std::string& parentKey,
                                                           const std::vector<std::string>& defaultVal) const {
    return firstAnswer(*configsSnapshot(),
                       [&](const VelkConfigProtocol& config) { return config.stringArrayWithKey(key, parentKey); })
        .value_or(defaultVal);
}

std::int64_t VelkConfigCollection::intValue(const std::string& key, const std::string& parentKey,
                                            std::int64_t defaultVal) const {
    auto answer = firstAnswer(*configsSnapshot(),
                              [&](const VelkConfigProtocol& config) { return config.intValueWithKey(key, parentKey); });
    return answer ? answer->val : defaultVal;
}

// MARK: - Snapshots

platform::ValueDictionary VelkConfigCollection::getSnapshot() const {
    // Both passes use this one list, so a push or clear in between cannot mix keys from one set of
    // sources with values from another.
    auto configs = configsSnapshot();
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const auto& config : *configs) {
        for (auto& key : config->allKeys()) {
            // Keeps the first occurrence: [x, y] from one source and [y, z] from the next give x,
            // y, z. insert() copies the key, which leaves it intact for the move below.
            if (seen.insert(key).second) {
                keys.push_back(std::move(key));
            }
        }
    }
    platform::ValueDictionary snapshot;
    for (const auto& key : keys) {
        // The first answer is taken whole, so dictionaries are not merged across sources, although
        // a read with a parent key may still find a child in a lower source. A key that no source
        // answers any more is left out.
        auto answer = firstAnswer(*configs, [&](const VelkConfigProtocol& config) { return config.valueWithKey(key); });
        if (answer) {
            snapshot.emplace(key, std::move(*answer));
        }
    }
    return snapshot;
}

void VelkConfigCollection::saveSnapshotTo(const std::filesystem::path& file, const OnSnapshotSaved& completion) {
    auto bytes = platform::plist::serialize(platform::Value(getSnapshot()), platform::plist::Format::xml);
    // The short circuit keeps a failed serialization from touching the file. Both kinds of failure
    // reach the caller as false, and the completion runs before this method returns.
    const bool written = bytes.isSuccess() && platform::writeFileAtomically(file, bytes.value());
    if (completion) {
        completion(written);
    }
}

// MARK: - Writes

bool VelkConfigCollection::setBool(const std::string& key, const std::string& configName, bool value) {
    // The bool is the source's own answer, while a failed lookup throws. Unlike deleteKey(), the
    // set methods of this class queue no observer calls.
    return writableConfig(configName)->setBoolWithKey(key, value);
}
bool VelkConfigCollection::setString(const std::string& key, const std::string& configName, const std::string& value) {
    return writableConfig(configName)->setStringWithKey(key, value);
}
bool VelkConfigCollection::setStringArray(const std::string& key, const std::string& configName,
                                          const std::vector<std::string>& value) {
    return writableConfig(configName)->setStringArrayWithKey(key, value);
}
bool VelkConfigCollection::setInt(const std::string& key, const std::string& configName, std::int64_t value) {
    return writableConfig(configName)->setIntWithKey(key, value);
}

bool VelkConfigCollection::setBool(const std::string& key, const std::string& parentKey, const std::string& configName,
                                   bool value) {
    return writableConfig(configName)->setBoolWithKey(key, parentKey, value);
}
// All four arguments are strings, so the compiler cannot catch a swapped pair. The second one is
// the parent key here but the source name in the three-argument form.
bool VelkConfigCollection::setString(const std::string& key, const std::string& parentKey,
                                     const std::string& configName, const std::string& value) {
    return writableConfig(configName)->setStringWithKey(key, parentKey, value);
}
bool VelkConfigCollection::setStringArray(const std::string& key, const std::string& parentKey,
                                          const std::string& configName, const std::vector<std::string>& value) {
    return writableConfig(configName)->setStringArrayWithKey(key, parentKey, value);
}
bool VelkConfigCollection::setInt(const std::string& key, const std::string& parentKey, const std::string& configName,
                                  std::int64_t value) {
    return writableConfig(configName)->setIntWithKey(key, parentKey, value);
}

bool VelkConfigCollection::deleteKey(const std::string& key, const std::string& configName) {
    auto config = deletableConfig(configName);
    std::optional<std::vector<std::string>> deletedKeys;
    bool success = false;
    // The callback writes to locals by reference and they are read right after the call, so the
    // source has to call back before deleteWithKey() returns.
    config->deleteWithKey(key, [&](std::optional<std::vector<std::string>> keys, bool removed) {
        deletedKeys = std::move(keys);
        success = removed;
    });
    // The key list alone decides who is told: listed keys are notified even when removed is false,
    // and without a list nobody is.
    if (deletedKeys) {
        for (const auto& deletedKey : *deletedKeys) {
            notifyPlainKey(deletedKey);
        }
    }
    return success;
}

// Empties the source but keeps it in the collection at its priority. The result is true whenever
// the call returns, since lookup failures throw.
bool VelkConfigCollection::clearConfigWithConfigName(const std::string& configName) {
    writableConfig(configName)->clearConfig();
    return true;
}

void VelkConfigCollection::clearAllConfigs() {
    SourceList configs;
    {
        logger::WriteLockGuard guard(lock);
        // The members get fresh empty containers in the same locked step, because readers
        // dereference them without a null check.
        configs = std::move(_configs);
        _configs = std::make_shared<const std::vector<Source>>();
        _configDictionary = std::make_shared<const std::map<std::string, Source>>();
    }
    // The sources are cleared after unlocking, so a source may call back into the collection.
    for (const auto& config : *configs) {
        // Sources without the mutable interface are dropped from the collection but keep their
        // contents. A download in flight owns its source and may still apply a result to it after
        // this point.
        if (auto writable = std::dynamic_pointer_cast<VelkMutableConfigProtocol>(config)) {
            writable->clearConfig();
        }
    }
}

// MARK: - Updates

void VelkConfigCollection::updateAllConfigsWithDiscardCache(bool discardCache, OnConfigSync onConfigSync,
                                                            OnUpdatesCompletion onCompletion) {
    // The temporary snapshot lives until updateConfigList() returns. That is long enough, because
    // the download callbacks capture their own source pointer and not the list.
    updateConfigList(*configsSnapshot(), discardCache, std::move(onConfigSync), std::move(onCompletion));
}

void VelkConfigCollection::updateAllConfigsOnConfigSync(OnConfigSync onConfigSync, OnUpdatesCompletion onCompletion) {
    updateAllConfigsWithDiscardCache(false, std::move(onConfigSync), std::move(onCompletion));
}

// Unknown names are skipped without a report to onConfigSync, and a name given twice is downloaded
// twice. If no name is known, onCompletion is still called.
void VelkConfigCollection::updateConfigs(const std::vector<std::string>& configNames, bool forceUpdate,
                                         OnConfigSync onConfigSync, OnUpdatesCompletion onCompletion) {
    auto index = configDictionarySnapshot();
    std::vector<Source> configs;
    for (const auto& name : configNames) {
        auto entry = index->find(name);
        if (entry != index->end()) {
            configs.push_back(entry->second);
        }
    }
    updateConfigList(configs, forceUpdate, std::move(onConfigSync), std::move(onCompletion));
}

void VelkConfigCollection::updateConfigList(const std::vector<Source>& configs, bool discardCache,
                                            OnConfigSync onConfigSync, OnUpdatesCompletion onCompletion) {
    auto group = std::make_shared<platform::DispatchGroup>();
    // Shared so that the callbacks of all downloads use one copy of the function, which must
    // outlive this method.
    auto reportSource = std::make_shared<OnConfigSync>(std::move(onConfigSync));
    const std::weak_ptr<VelkConfigCollection> weakSelf = weak_from_this();
    for (const auto& config : configs) {
        // Entered before the download starts, so a source that completes inside the call cannot empty the
        // group early.
        group->enter();
        auto syncable = std::dynamic_pointer_cast<VelkConfigWithSyncProtocol>(config);
        if (!syncable) {
            // A source that cannot download counts as finished without an error. It still has to
            // leave the group, or the enter() above would stay unbalanced and onCompletion would
            // never run.
            if (*reportSource) {
                (*reportSource)(config, std::nullopt);
            }
            group->leave();
            continue;
        }
        startDownload(weakSelf, syncable, std::nullopt, discardCache,
                      [group, reportSource, config](const std::optional<platform::Error>& error) {
                          if (*reportSource) {
                              (*reportSource)(config, error);
                          }
                          // Leaving comes after the report, so onCompletion is not queued until
                          // each source has been reported. This needs the final step to run
                          // exactly once per download.
                          group->leave();
                      });
    }
    // Registered after the loop, when every enter() has been counted. With no sources the group is
    // already empty and the completion is queued at once.
    group->notify(platform::DispatchQueue::global(platform::QualityOfService::userInitiated),
                  [onCompletion = std::move(onCompletion)] {
                      if (onCompletion) {
                          onCompletion();
                      }
                  });
}

void VelkConfigCollection::updateConfigWithName(const std::string& name, bool discardCache,
                                                OnUpdateCompletion onCompletion) {
    updateOneConfig(name, std::nullopt, discardCache, std::move(onCompletion));
}

void VelkConfigCollection::updateConfigWithName(const std::string& name, const std::string& parentKey,
                                                bool discardCache, OnUpdateCompletion onCompletion) {
    updateOneConfig(name, parentKey, discardCache, std::move(onCompletion));
}

void VelkConfigCollection::updateOneConfig(const std::string& name, const std::optional<std::string>& parentKey,
                                           bool discardCache, OnUpdateCompletion onCompletion) {
    // Wraps the optional callback so that the steps below can call it without testing for an empty
    // function.
    auto finalStep = [onCompletion = std::move(onCompletion)](const std::optional<platform::Error>& error) {
        if (onCompletion) {
            onCompletion(error);
        }
    };
    auto configs = configsSnapshot();
    Source found;
    for (const auto& config : *configs) {
        // Compares the name each source gives now, while updateConfigs() uses the names recorded
        // when the sources were added. The two agree only as long as a source keeps its name.
        if (config->name() == name) {
            found = config;
            break;
        }
    }
    if (!found) {
        // An unknown name goes to the callback here, not into an exception as in the set methods,
        // and the callback runs before this method returns.
        finalStep(VelkConfigError::configSourceDoesNotExist(name));
        return;
    }
    auto syncable = std::dynamic_pointer_cast<VelkConfigWithSyncProtocol>(found);
    if (!syncable) {
        // As in updateConfigList(), a source without the sync interface is a success with nothing
        // to do.
        finalStep(std::nullopt);
        return;
    }
    startDownload(weak_from_this(), syncable, parentKey, discardCache, std::move(finalStep));
}

void VelkConfigCollection::startDownload(const std::weak_ptr<VelkConfigCollection>& collection,
                                         const std::shared_ptr<VelkConfigWithSyncProtocol>& source,
                                         const std::optional<std::string>& parentKey, bool discardCache,
                                         OnUpdateCompletion finalStep) {
    // A collection released meanwhile has no observers to tell, but the caller still hears that the update
    // ended.
    auto notifyObservers = platform::bindToOwner(
        collection, [parentKey](VelkConfigCollection& owner, const VelkConfigSyncDictionary& applied) {
            owner.notifyObservers(applied, parentKey);
        });
    // The handler owns the source, so the source survives being dropped from the collection until
    // the download answers. Each path through the handler ends in one call of finalStep, which
    // updateConfigList() relies on to balance its group.
    auto handler = [notifyObservers, source, parentKey, finalStep = std::move(finalStep)](
                       std::optional<VelkConfigSyncDictionary> result, std::optional<platform::Error> error) {
        // Tested first, so a result that arrives together with an error is not applied.
        if (error) {
            finalStep(VelkConfigError::downloadConfigFailure(std::move(*error)));
            return;
        }
        if (!result) {
            finalStep(VelkConfigError::downloadConfigEmptyResult());
            return;
        }
        // What this call returns, not the downloaded result, is what the observers are told about.
        // The choice by parentKey must match the choice of download method below.
        auto applied = parentKey ? source->updateOnPartialSyncWith(*parentKey, *result)
                                 : source->updateOnSyncWithSyncResponse(*result);
        if (applied.isFailure()) {
            finalStep(applied.error());
            return;
        }
        // Has to follow the apply step, because the values sent to observers are read back from
        // the sources.
        notifyObservers(applied.value());
        finalStep(std::nullopt);
    };
    // Exactly one of the two downloads starts, and the handler is moved into it.
    if (parentKey) {
        source->downloadConfigurationWithParentKey(*parentKey, discardCache, std::move(handler));
    } else {
        source->downloadConfigurationWithDiscardCache(discardCache, std::move(handler));
    }
}

// MARK: - Observer notifications

// Observer calls never run inline: a slow observer must not hold up an update or a delete.
void VelkConfigCollection::dispatchToObserver(platform::DispatchWork work) const {
    observerQueue_->async(std::move(work));
}

// Sorts the updated entries by shape. With a parentKey each entry is a child of it; without one, a
// dictionary is taken as a parent with children and anything else as a plain key. For {ui: {a: 1,
// b: 2}, n: 3} and no parentKey the calls are notifyPair(ui, a), notifyPair(ui, b) and
// notifyPlainKey(n).
void VelkConfigCollection::notifyObservers(const VelkConfigSyncDictionary& updated,
                                           const std::optional<std::string>& parentKey) const {
    AnyParentTable anyParent;
    for (const auto& [key, entry] : updated) {
        if (parentKey) {
            notifyPair(*parentKey, key, anyParent);
            continue;
        }
        // An entry that holds something other than a platform::Value leaves both pointers null and
        // takes the plain-key path. An empty dictionary takes the other path, where the loop has
        // no children and so notifies nobody.
        const auto* plain = std::get_if<platform::Value>(&entry);
        const auto* children = plain ? plain->ifDictionary() : nullptr;
        if (children) {
            for (const auto& [childKey, childValue] : *children) {
                // Only the child's key is passed on. Its value is looked up again by priority,
                // since a higher source may override what was just applied.
                notifyPair(key, childKey, anyParent);
            }
        } else {
            notifyPlainKey(key);
        }
    }
    // These calls wait until the loop above has seen all entries, so an observer gets one call per
    // key with the parents gathered. If color changed under light and dark, it receives color once
    // with a map holding both.
    for (auto& [key, values] : anyParent) {
        auto listeners = observers(VelkConfigObserverKey::withAnyParent(key));
        if (!listeners) {
            continue;
        }
        for (auto& observer : *listeners) {
            // The key and the map are copied into the work item because anyParent is gone once
            // this method returns.
            dispatchToObserver([observer, parent = key, parentValues = values] {
                observer->onConfigUpdateWithAnyParentWithKey(parent, parentValues);
            });
        }
    }
}

// Observers of the exact pair take precedence over those registered for the key under any parent.
// With a pair observer on light/color only, a change of color under light and dark reaches the
// any-parent observer with dark alone.
void VelkConfigCollection::notifyPair(const std::string& parentKey, const std::string& key,
                                      AnyParentTable& anyParent) const {
    if (auto pairObservers = observers(VelkConfigObserverKey::parentAndKey(parentKey, key))) {
        for (auto& observer : *pairObservers) {
            // Looked up once per observer, so each work item can take its own value by move. If no
            // source answers, the observer is not called.
            if (auto current = effectiveValue(key, parentKey)) {
                dispatchToObserver([observer, key, parentKey, value = std::move(*current)] {
                    observer->onConfigUpdateWithKey(key, parentKey, value);
                });
            }
        }
        // Leaving here is what keeps this pair out of the any-parent map.
        return;
    }
    if (observers(VelkConfigObserverKey::withAnyParent(key))) {
        // The entry is created before the lookup, so when no source has a value for the key under
        // its parents, the later call carries an empty map.
        auto& values = anyParent[key];
        if (auto current = effectiveValue(key, parentKey)) {
            values[parentKey] = std::move(*current);
        }
    }
}

// Plain keys use the any-parent registration too, so one registered observer can get both the
// key-and-value call from here and the map call from notifyObservers().
void VelkConfigCollection::notifyPlainKey(const std::string& key) const {
    auto listeners = observers(VelkConfigObserverKey::withAnyParent(key));
    if (!listeners) {
        return;
    }
    for (auto& observer : *listeners) {
        // Sends the value that wins now, not the one that changed. After a delete that may be a
        // lower source's value; if no source answers, the observer hears nothing.
        if (auto current = effectiveValue(key)) {
            dispatchToObserver(
                [observer, key, value = std::move(*current)] { observer->onConfigUpdateWithKey(key, value); });
        }
    }
}

}  // namespace velk::config
