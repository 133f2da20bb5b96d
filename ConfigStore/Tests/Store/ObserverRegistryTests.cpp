/*
 * Checks the table that maps an observer key to the observers registered for it. Keys come first:
 * they are compared and hashed by value, which the table tests build on. Those tests then register
 * and remove observers and look at two results, the list returned for a key and whether the passed
 * handler ran. A key that was never registered gives none, while one whose observers were removed
 * gives an empty list.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "ConfigStore/VelkConfigObserverWeakRef.h"
#include "ConfigTestSupport.h"

namespace velk::config {
namespace {

using testsupport::RecordingObserver;
using Key = VelkConfigObserverKey;

// Folds none and an empty list into 0. Tests that care about the difference call observers()
// directly.
std::size_t liveCount(const VelkConfigObserverWeakRef& registry, const Key& key) {
    auto listed = registry.observers(key);
    return listed ? listed->size() : 0;
}

TEST(ObserverKeyTest, EqualityAndHashFollowAllThreeFields) {
    // These keys differ in small ways on purpose: the same text with another type, parent and key
    // swapped, and a missing key against an empty one. If equality ignored any of this, the set
    // below would hold fewer entries.
    const std::vector<Key> distinct = {Key::withAnyParent("k"),
                                       Key::withoutAnyParent("k"),
                                       Key::parentAndKey("p", "k"),
                                       Key::parentAndKey("k", "p"),
                                       Key::withAnyParent("p"),
                                       Key{std::nullopt, std::nullopt, VelkConfigObserverKeyType::keyWithAnyParent},
                                       Key{"", std::nullopt, VelkConfigObserverKeyType::keyWithAnyParent}};
    std::unordered_set<Key, VelkConfigObserverKeyHash> set(distinct.begin(), distinct.end());
    EXPECT_EQ(set.size(), distinct.size());
    for (const auto& key : distinct) {
        // Looks up a copy, so a match must come from the contents and not from the identity of the
        // object.
        EXPECT_EQ(set.count(Key(key)), 1u);
        // Equal keys must hash alike for the set to find them. Different keys are not required to
        // have different hashes.
        EXPECT_EQ(Key(key).hash(), key.hash());
    }
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(VelkConfigObserverKeyType::keyWithAnyParent), 0);
    EXPECT_EQ(static_cast<int>(VelkConfigObserverKeyType::keyWithoutAnyParent), 1);
    EXPECT_EQ(static_cast<int>(VelkConfigObserverKeyType::parentAndKey), 2);
}

// Registering the same observer twice under one key keeps one entry, yet the handler runs each
// time, hence four handler calls for three entries.
TEST(ObserverRegistryTest, RegisteringKeepsOneEntryPerObserverAndKindsStaySeparate) {
    VelkConfigObserverWeakRef registry;
    auto observer = std::make_shared<RecordingObserver>();
    int handlerCalls = 0;
    auto handler = [&] { ++handlerCalls; };

    registry.registerObserverForUpdatesWithAnyParentWithKey("k", observer, handler);
    registry.registerObserverForUpdatesWithAnyParentWithKey("k", observer, handler);
    registry.registerObserverForUpdatesWithKeyWithoutAnyParent("k", observer, handler);
    registry.registerObserverForUpdatesWithParentKey("p", "k", observer, handler);
    EXPECT_EQ(handlerCalls, 4);
    EXPECT_EQ(liveCount(registry, Key::withAnyParent("k")), 1u);
    EXPECT_EQ(liveCount(registry, Key::withoutAnyParent("k")), 1u);
    EXPECT_EQ(liveCount(registry, Key::parentAndKey("p", "k")), 1u);
    // Parent and key are not interchangeable: the swapped pair was never registered, so it gives
    // none.
    EXPECT_EQ(registry.observers(Key::parentAndKey("k", "p")), std::nullopt);

    auto second = std::make_shared<RecordingObserver>();
    // A null handler is accepted, and the observer is still added.
    registry.registerObserverForUpdatesWithAnyParentWithKey("k", second, nullptr);
    EXPECT_EQ(liveCount(registry, Key::withAnyParent("k")), 2u);
}

TEST(ObserverRegistryTest, RemovalCallsItsHandlerOnlyForKeysEverRegistered) {
    VelkConfigObserverWeakRef registry;
    auto observer = std::make_shared<RecordingObserver>();
    auto stranger = std::make_shared<RecordingObserver>();
    int handlerCalls = 0;
    auto handler = [&] { ++handlerCalls; };

    // Never registered: nothing changes and the handler does not run.
    registry.removeObserverForUpdatesWithAnyParentWithKey("k", observer, handler);
    registry.removeObserverForUpdatesWithParentKey("p", "k", observer, handler);
    registry.removeObserverForUpdatesWithKeyWithoutAnyParent("k", observer, handler);
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(registry.observers(Key::withAnyParent("k")), std::nullopt);

    registry.registerObserverForUpdatesWithAnyParentWithKey("k", observer, nullptr);
    // An observer that is not in an existing set still gets its handler run.
    registry.removeObserverForUpdatesWithAnyParentWithKey("k", stranger, handler);
    EXPECT_EQ(handlerCalls, 1);
    // Removing the stranger must not disturb the observer that is registered.
    EXPECT_EQ(liveCount(registry, Key::withAnyParent("k")), 1u);

    // This time the observer is in the set, so the handler runs again and the count goes from 1 to
    // 2.
    registry.removeObserverForUpdatesWithAnyParentWithKey("k", observer, handler);
    EXPECT_EQ(handlerCalls, 2);
    // Emptied, but still known: an empty list, not none.
    auto listed = registry.observers(Key::withAnyParent("k"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
}

TEST(ObserverRegistryTest, FreedObserversDropOutByThemselves) {
    VelkConfigObserverWeakRef registry;
    auto kept = std::make_shared<RecordingObserver>();
    auto freed = std::make_shared<RecordingObserver>();
    // Lets the test see whether the object is gone without keeping it alive itself.
    std::weak_ptr<RecordingObserver> watch = freed;
    registry.registerObserverForUpdatesWithAnyParentWithKey("k", kept, nullptr);
    registry.registerObserverForUpdatesWithAnyParentWithKey("k", freed, nullptr);

    // Drops the only strong reference held by the test. No removal call follows, so the shorter
    // list must come from the registry noticing the expired observer.
    freed.reset();
    // Registration never kept it alive.
    EXPECT_TRUE(watch.expired());
    auto listed = registry.observers(Key::withAnyParent("k"));
    ASSERT_TRUE(listed.has_value());
    // Must hold before front() is used, which is undefined on an empty vector.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), kept);
}

// The handler runs after the table's lock is released, so it may use the table itself.
TEST(ObserverRegistryTest, HandlerMayUseTheRegistry) {
    VelkConfigObserverWeakRef registry;
    auto observer = std::make_shared<RecordingObserver>();
    // Set only by the innermost handler, so true means that the whole chain ran before the outer
    // registration returned.
    bool ran = false;
    // The handler registers a second key, removes the entry just added, and reads the table from
    // the removal handler. Each nested call needs the table again while the outer call is still in
    // progress.
    registry.registerObserverForUpdatesWithAnyParentWithKey("k", observer, [&] {
        registry.registerObserverForUpdatesWithParentKey("p", "k", observer, nullptr);
        registry.removeObserverForUpdatesWithAnyParentWithKey(
            "k", observer, [&] { ran = registry.observers(Key::parentAndKey("p", "k")).has_value(); });
    });
    EXPECT_TRUE(ran);
    // The entry was already in the table when the handler ran, so the nested removal found it and
    // left the list empty.
    EXPECT_EQ(liveCount(registry, Key::withAnyParent("k")), 0u);
}

}  // namespace
}  // namespace velk::config
