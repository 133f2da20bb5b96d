/*
 * Checks how a VelkConfigCollection updates its sources: it downloads from them, lets each source
 * apply what arrived, reports the outcome per source and tells registered observers the effective
 * value. The sources are scripted ones, static ones, or a VelkRemoteConfig over a scripted service
 * that delivers inline, in the background or on demand. Observer calls are queued, not made inside
 * the update, so a test first waits for the update, then drains the queue, and only then looks at
 * the recorded calls. Completions of multi-source updates are awaited through UpdateRecorder,
 * while single-source updates over inline sources must have completed when the call returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConfigStore/Testing/ScriptedRemoteConfig.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkConfigError.h"
#include "ConfigStore/VelkRemoteConfig.h"
#include "ConfigTestSupport.h"

namespace velk::config {
namespace {

using platform::Value;
using platform::ValueDictionary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::anyParentCall;
using testsupport::pairCall;
using testsupport::plainCall;
using testsupport::plainSync;
using testsupport::RecordingObserver;
using testsupport::ScriptedSyncSource;
using testsupport::Signal;
using Service = testing::ScriptedRemoteConfig;

// A flattened error, so that reports can be compared with ==. An empty code means the source
// succeeded, and the description is then the empty string.
struct SourceReport {
    std::string name;
    std::optional<std::int64_t> code;
    std::string description;
    bool operator==(const SourceReport&) const = default;
};

// Collects what an update of several sources reports, and waits (bounded) for its completion.
class UpdateRecorder {
public:
    // The callback captures this, so the recorder must outlive the update; tests wait for the
    // completion before letting it go. Reports may arrive on threads other than the test's, hence
    // the lock.
    VelkConfigCollectionProtocol::OnConfigSync onConfigSync() {
        return [this](const VelkConfigCollectionProtocol::Source& source, const std::optional<platform::Error>& error) {
            std::lock_guard guard(mutex_);
            reports_.push_back({source->name(), error ? std::optional(error->code()) : std::nullopt,
                                error ? error->description() : std::string()});
        };
    }
    VelkConfigCollectionProtocol::OnUpdatesCompletion onCompletion() {
        return [this] {
            {
                std::lock_guard guard(mutex_);
                // The queue can only be checked from inside the callback, so the answer is stored
                // for the test to read later.
                completedOnUserInitiatedQueue_ =
                    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)->isCurrent();
                // Counted at this very moment, so a test can show that the reports came before the
                // completion and did not merely arrive in the end.
                reportsAtCompletion_ = reports_.size();
            }
            // Raised after the fields are written and the lock is released, so a waiter that wakes
            // up finds them set.
            completed_.raise();
        };
    }
    bool waitForCompletion() { return completed_.waitFor(); }
    int completions() const { return completed_.count(); }
    std::vector<SourceReport> reports() const {
        // Returns a copy made under the lock, because a late callback could still be appending.
        std::lock_guard guard(mutex_);
        return reports_;
    }
    bool completedOnUserInitiatedQueue() const {
        std::lock_guard guard(mutex_);
        return completedOnUserInitiatedQueue_;
    }
    std::size_t reportsAtCompletion() const {
        std::lock_guard guard(mutex_);
        return reportsAtCompletion_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SourceReport> reports_;
    bool completedOnUserInitiatedQueue_ = false;
    std::size_t reportsAtCompletion_ = 0;
    Signal completed_;
};

// Runs a one-source update and hands back its completion's error, checking it ran exactly once before the
// call returned (every source here completes inline).
std::optional<platform::Error> updateOne(VelkConfigCollection& collection, const std::string& name,
                                         std::optional<std::string> parentKey = {}, bool discardCache = false) {
    // Both locals are captured by reference, which works only because the completion runs before
    // this function returns.
    int calls = 0;
    std::optional<platform::Error> reported;
    auto completion = [&](const std::optional<platform::Error>& error) {
        ++calls;
        reported = error;
    };
    if (parentKey) {
        collection.updateConfigWithName(name, *parentKey, discardCache, completion);
    } else {
        collection.updateConfigWithName(name, discardCache, completion);
    }
    // A non-fatal check, since ASSERT_EQ cannot be used in a function that returns a value. An
    // empty return value means the update succeeded.
    EXPECT_EQ(calls, 1);
    return reported;
}

class UpdateTest : public ::testing::Test {
protected:
    // Must stay declared before collection, whose initialiser uses it: members are initialised in
    // declaration order.
    std::shared_ptr<platform::DispatchQueue> observerQueue = platform::DispatchQueue::create("test.observers");
    std::shared_ptr<VelkConfigCollection> collection = VelkConfigCollection::create(observerQueue);
    // Every observer call dispatched so far has run once this returns.
    void drainObservers() {
        // The empty block runs behind whatever was queued earlier, so waiting for it waits for
        // those calls too. This covers only observerQueue, not the global queues.
        observerQueue->sync([] {});
    }
};

TEST_F(UpdateTest, UpdateAllOnAnEmptyCollectionCompletesOnceOnTheUserInitiatedQueue) {
    UpdateRecorder recorder;
    // With no source to wait for, the completion must still come, and on the same queue a caller
    // would otherwise expect, so callers need no special case for an empty collection.
    collection->updateAllConfigsWithDiscardCache(true, recorder.onConfigSync(), recorder.onCompletion());
    ASSERT_TRUE(recorder.waitForCompletion());
    EXPECT_TRUE(recorder.completedOnUserInitiatedQueue());
    EXPECT_THAT(recorder.reports(), IsEmpty());
    EXPECT_EQ(recorder.completions(), 1);
}

TEST_F(UpdateTest, UpdateAllDownloadsEverySyncSourceAndTellsObserversTheEffectiveValue) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{{"flag", "false"}});
    // The download ends on another thread, so nothing below may be read before the recorder has
    // seen the completion.
    service->setDelivery(Service::Delivery::background);
    auto settings =
        std::make_shared<VelkVolatileConfig>("user-defaults-config", ValueDictionary{{"shadowed", Value("local")}});
    collection->pushConfigToTopPriorityWithConfig(settings);
    collection->pushConfigToLowestPriorityWithConfig(
        std::make_shared<VelkRemoteConfig>("remote", service, std::nullopt));
    auto observer = std::make_shared<RecordingObserver>();
    collection->registerObserverForUpdatesWithAnyParentWithKey("flag", observer, nullptr);
    collection->registerObserverForUpdatesWithAnyParentWithKey("shadowed", observer, nullptr);
    // Uses the same observer as the two registrations above, so a call through this one would show
    // up as a third recorded call.
    collection->registerObserverForUpdatesWithKeyWithoutAnyParent("flag", observer, nullptr);

    // Set after the remote source took its first snapshot, so the new values can reach the
    // collection only through the update.
    service->setRemoteValues({{"flag", "true"}, {"shadowed", "remote"}});
    UpdateRecorder recorder;
    collection->updateAllConfigsOnConfigSync(recorder.onConfigSync(), recorder.onCompletion());
    ASSERT_TRUE(recorder.waitForCompletion());

    // The order of the reports is not fixed here. The volatile source has nothing to download and
    // still reports success.
    EXPECT_THAT(recorder.reports(),
                UnorderedElementsAre(SourceReport{"user-defaults-config", {}, ""}, SourceReport{"remote", {}, ""}));
    EXPECT_EQ(recorder.reportsAtCompletion(), 2u);
    // The service holds the text "true"; the collection reads it as a Boolean, and the fallback
    // false would expose a failed read.
    EXPECT_TRUE(collection->boolValue("flag", false));
    EXPECT_EQ(service->fetchAndActivateCount(), 1);
    drainObservers();
    // A higher source's value wins over the downloaded one; the keyWithoutAnyParent registration hears nothing.
    EXPECT_THAT(observer->calls(),
                UnorderedElementsAre(plainCall("flag", Value(true)), plainCall("shadowed", Value("local"))));
}

TEST_F(UpdateTest, DownloadFailuresMapToTheirErrorsAndTellNoObserver) {
    const platform::Error timedOut("NSURLErrorDomain", -1001, "timed out");
    // The download field is what the source hands to the collection, and rejection is the error it
    // gives when asked to apply that data. The last three fields describe the error the caller
    // should see.
    struct Case {
        const char* label;
        ScriptedSyncSource::Download download;
        std::optional<platform::Error> rejection;
        std::int64_t code;
        std::string domain;
        std::string description;
    };
    // The first case delivers data together with an error, and the error wins. Download errors are
    // wrapped as -6 and an empty delivery becomes -8, but an error from the apply step passes
    // through as it is, so a foreign -1001 keeps its own domain.
    const std::vector<Case> cases = {
        {"download error",
         {plainSync({{"k", Value(1)}}), timedOut},
         {},
         -6,
         "velk.configsdk",
         "Unexpected error: timed out"},
        {"nothing downloaded",
         {},
         {},
         -8,
         "velk.configsdk",
         "Config source returns an empty result for download operation"},
        {"rejected by the source",
         {plainSync({{"k", Value(1)}}), {}},
         VelkConfigError::configTypeMismatch("not mine"),
         -5,
         "velk.configsdk",
         "not mine"},
        {"rejected with a foreign error",
         {plainSync({{"k", Value(1)}}), {}},
         timedOut,
         -1001,
         "NSURLErrorDomain",
         "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new collection for each case keeps sources and registrations of earlier cases out. It
        // shares the fixture's queue so that drainObservers still covers it.
        auto local = VelkConfigCollection::create(observerQueue);
        // The source starts with 0 while the scripted downloads offer 1, so the final read shows
        // whether refused data slipped in.
        auto source = std::make_shared<ScriptedSyncSource>("sync", ValueDictionary{{"k", Value(0)}});
        source->scriptDownload(c.download);
        source->rejectApplyWith(c.rejection);
        local->pushConfigToTopPriorityWithConfig(source);
        auto observer = std::make_shared<RecordingObserver>();
        local->registerObserverForUpdatesWithAnyParentWithKey("k", observer, nullptr);

        auto error = updateOne(*local, "sync");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->description(), c.description);

        UpdateRecorder recorder;
        // The same failure is sent through the multi-source path, which must report the same code
        // and text as the single-source one.
        local->updateAllConfigsWithDiscardCache(false, recorder.onConfigSync(), recorder.onCompletion());
        ASSERT_TRUE(recorder.waitForCompletion());
        EXPECT_THAT(recorder.reports(), ElementsAre(SourceReport{"sync", c.code, c.description}));

        drainObservers();
        EXPECT_THAT(observer->calls(), IsEmpty());
        // The fallback is -1, so an answer of 0 has to be the stored value.
        EXPECT_EQ(local->intValue("k", -1), 0);
    }
}

TEST_F(UpdateTest, ScriptedServiceErrorsMapThroughTheRemoteSource) {
    auto service = std::make_shared<Service>();
    collection->pushConfigToTopPriorityWithConfig(std::make_shared<VelkRemoteConfig>("remote", service, std::nullopt));

    service->failNextFetch(platform::Error("NSURLErrorDomain", -1009, "offline"));
    // Discarding the cache matters for the next step: only on that path does a fetch without
    // changes deliver nothing.
    auto failed = updateOne(*collection, "remote", {}, true);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), -6);
    EXPECT_EQ(failed->description(), "Unexpected error: offline");

    // Nothing new to activate.
    auto unchanged = updateOne(*collection, "remote", {}, true);
    // The scripted failure covered one fetch only. This one succeeds but finds no change, and the
    // collection turns the empty delivery into the error -8, not into success.
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->code(), -8);

    service->setRemoteValues({{"k", "v"}});
    // Unlike a bare download on the source, an update through the collection also applies the
    // data, so "k" is readable straight away.
    EXPECT_FALSE(updateOne(*collection, "remote", {}, true));
    EXPECT_EQ(collection->string("k", ""), "v");
}

TEST_F(UpdateTest, SingleSourceUpdateAnswersAtOnceForMissingOrStaticSources) {
    collection->pushConfigToTopPriorityWithConfig(std::make_shared<VelkVolatileConfig>("volatile", ValueDictionary{}));
    auto missing = updateOne(*collection, "nowhere");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), -3);
    EXPECT_EQ(missing->description(), "Config source with name \"nowhere\" does not exist");
    // A source that cannot download counts as updated, with or without a parent key; only an
    // unknown name is an error.
    EXPECT_FALSE(updateOne(*collection, "volatile"));
    EXPECT_FALSE(updateOne(*collection, "volatile", "parent"));
}

TEST_F(UpdateTest, NamedUpdateSkipsUnknownNamesRepeatsDuplicatesAndPassesTheForceFlag) {
    auto first = std::make_shared<ScriptedSyncSource>("first", ValueDictionary{});
    auto second = std::make_shared<ScriptedSyncSource>("second", ValueDictionary{});
    second->scriptDownload({{}, platform::Error("NSURLErrorDomain", -1001, "timed out")});
    first->scriptDownload({plainSync({{"k", Value(1)}}), {}});
    collection->pushConfigToTopPriorityWithConfig(first);
    collection->pushConfigToLowestPriorityWithConfig(second);

    UpdateRecorder recorder;
    // Four names lead to three reports: "unknown" is dropped silently and "first" is updated
    // twice. The reports follow the order of the names given, although "first" has the higher
    // priority.
    collection->updateConfigs({"unknown", "second", "first", "first"}, true, recorder.onConfigSync(),
                              recorder.onCompletion());
    ASSERT_TRUE(recorder.waitForCompletion());
    // One source failing does not stop the others.
    EXPECT_THAT(recorder.reports(), ElementsAre(SourceReport{"second", -6, "Unexpected error: timed out"},
                                                SourceReport{"first", {}, ""}, SourceReport{"first", {}, ""}));
    // One flag per download, so this also proves that the repeated name was really fetched twice.
    EXPECT_EQ(first->discardCacheFlags(), (std::vector<bool>{true, true}));
    EXPECT_EQ(collection->intValue("k", 0), 1);
}

// Entries that are dictionaries report their inner keys: to the pair observers of (entry, inner key) and,
// when a pair has no registration of its own, gathered per inner key for its any-parent observers.
TEST_F(UpdateTest, DictionaryEntriesNotifyPairAndAnyParentObservers) {
    auto source = std::make_shared<ScriptedSyncSource>("sync", ValueDictionary{});
    auto higher = std::make_shared<VelkVolatileConfig>(
        "higher", ValueDictionary{{"p1", Value(ValueDictionary{{"a", Value("higher a")}})}});
    collection->pushConfigToTopPriorityWithConfig(source);
    // Pushed to the top after the sync source, so it ranks above it. It holds only "a" under "p1",
    // which leaves the downloaded "b" visible there.
    collection->pushConfigToTopPriorityWithConfig(higher);
    source->scriptDownload({plainSync({
                                {"p1", Value(ValueDictionary{{"a", Value(1)}, {"b", Value(2)}})},
                                {"p2", Value(ValueDictionary{{"b", Value(3)}, {"c", Value(4)}})},
                                {"top", Value("t")},
                            }),
                            {}});

    auto pairObserver = std::make_shared<RecordingObserver>();
    auto anyParentObserver = std::make_shared<RecordingObserver>();
    collection->registerObserverForUpdatesWithParentKey("p1", "a", pairObserver, nullptr);
    // "a" is registered here as well as in the pair above, to show that the pair registration
    // takes (p1, a) for itself.
    for (const char* key : {"a", "b", "c", "top"}) {
        collection->registerObserverForUpdatesWithAnyParentWithKey(key, anyParentObserver, nullptr);
    }
    {
        // A pair registration whose observer is gone still keeps (p2, c) away from the any-parent observers.
        auto gone = std::make_shared<RecordingObserver>();
        collection->registerObserverForUpdatesWithParentKey("p2", "c", gone, nullptr);
    }

    EXPECT_FALSE(updateOne(*collection, "sync"));
    drainObservers();
    // The observer gets the effective value, "higher a", and not the downloaded 1 that triggered
    // the call.
    EXPECT_THAT(pairObserver->calls(), ElementsAre(pairCall("p1", "a", Value("higher a"))));
    // "b" arrives as one call holding both parents, 2 from "p1" and 3 from "p2". Neither "a" nor
    // "c" appears, because pair registrations claim them, and "top" has no parent and comes as a
    // plain call.
    EXPECT_THAT(
        anyParentObserver->calls(),
        UnorderedElementsAre(anyParentCall("b", {{"p1", Value(2)}, {"p2", Value(3)}}), plainCall("top", Value("t"))));
}

TEST_F(UpdateTest, ParentKeyUpdateTreatsEveryEntryAsAKeyUnderTheParent) {
    // Reports one key more than it stores, so that key has no value under the parent.
    class ReportingUnstoredKey : public ScriptedSyncSource {
    public:
        using ScriptedSyncSource::ScriptedSyncSource;
        SyncResult updateOnPartialSyncWith(const std::string& parentKey,
                                           const VelkConfigSyncDictionary& syncResponse) override {
            // The base class stores the real entries first. Reading value() on the next line needs
            // a success, so this source must not be scripted to reject.
            auto result = ScriptedSyncSource::updateOnPartialSyncWith(parentKey, syncResponse);
            auto reported = result.value();
            reported.emplace("unanswered", Value(0));
            return SyncResult::success(std::move(reported));
        }
    };
    auto source = std::make_shared<ReportingUnstoredKey>("sync", ValueDictionary{});
    // With the parent key "group" these entries mean (group, inner) and (group, x); "inner" is
    // handed over as a whole dictionary.
    source->scriptDownload({plainSync({{"inner", Value(ValueDictionary{{"deep", Value(1)}})}, {"x", Value(5)}}), {}});
    collection->pushConfigToTopPriorityWithConfig(source);
    auto observer = std::make_shared<RecordingObserver>();
    collection->registerObserverForUpdatesWithParentKey("group", "inner", observer, nullptr);
    collection->registerObserverForUpdatesWithAnyParentWithKey("x", observer, nullptr);
    // Not reached: a dictionary entry under a parent key is not looked into.
    collection->registerObserverForUpdatesWithAnyParentWithKey("deep", observer, nullptr);
    collection->registerObserverForUpdatesWithAnyParentWithKey("unanswered", observer, nullptr);

    EXPECT_FALSE(updateOne(*collection, "sync", "group"));
    // The parent key must also reach the source's download, not just the apply step.
    EXPECT_EQ(source->downloadParentKeys(), std::vector<std::optional<std::string>>{"group"});
    drainObservers();
    // A reported key without a readable value still leads to a call, with an empty set of parents,
    // so any-parent observers must cope with that.
    EXPECT_THAT(observer->calls(),
                UnorderedElementsAre(pairCall("group", "inner", Value(ValueDictionary{{"deep", Value(1)}})),
                                     anyParentCall("x", {{"group", Value(5)}}), anyParentCall("unanswered", {})));
}

TEST_F(UpdateTest, ObserversAreCalledOnTheGlobalDefaultQueueAndHeldOnlyWeakly) {
    auto defaultQueue = platform::DispatchQueue::global(platform::QualityOfService::defaultQoS);
    // Created without a queue, so observer calls go to the global default queue.
    auto shared = VelkConfigCollection::create();
    auto source = std::make_shared<ScriptedSyncSource>("sync", ValueDictionary{});
    source->scriptDownload({plainSync({{"k", Value(1)}}), {}});
    shared->pushConfigToTopPriorityWithConfig(source);
    // Given the queue it should be called on, so that it can count calls made anywhere else.
    auto observer = std::make_shared<RecordingObserver>(defaultQueue);
    auto freed = std::make_shared<RecordingObserver>();
    std::weak_ptr<RecordingObserver> freedWatch = freed;
    shared->registerObserverForUpdatesWithAnyParentWithKey("k", observer, nullptr);
    shared->registerObserverForUpdatesWithAnyParentWithKey("k", freed, nullptr);
    // Drops the only strong reference. If the registration held one of its own, the weak pointer
    // would not expire.
    freed.reset();
    EXPECT_TRUE(freedWatch.expired());

    EXPECT_FALSE(updateOne(*shared, "sync"));
    // drainObservers serves the fixture's queue only, so this test has to wait for the recorded
    // call itself.
    ASSERT_TRUE(observer->waitForCalls(1));
    EXPECT_THAT(observer->calls(), ElementsAre(plainCall("k", Value(1))));
    EXPECT_EQ(observer->callsOffExpectedQueue(), 0);
}

// A collection released while a download runs: the source still applies the data, nobody is told, and the
// caller still hears that the update ended.
TEST_F(UpdateTest, ReleasedCollectionStillEndsItsUpdatesWithoutTellingObservers) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{});
    // Downloads stay pending until runHeldCompletions, which gives the test a point between start
    // and end at which to release the collection.
    service->setDelivery(Service::Delivery::held);
    auto remote = std::make_shared<VelkRemoteConfig>("remote", service, std::nullopt);
    auto observer = std::make_shared<RecordingObserver>();
    collection->pushConfigToTopPriorityWithConfig(remote);
    collection->registerObserverForUpdatesWithAnyParentWithKey("k", observer, nullptr);
    service->setRemoteValues({{"k", "v"}});

    UpdateRecorder recorder;
    collection->updateAllConfigsOnConfigSync(recorder.onConfigSync(), recorder.onCompletion());
    // The outer optional tells whether the completion ran, the inner one whether it carried an
    // error.
    std::optional<std::optional<platform::Error>> single;
    collection->updateConfigWithName("remote", false,
                                     [&](const std::optional<platform::Error>& error) { single = error; });
    std::weak_ptr<VelkConfigCollection> watch = collection;
    // Both updates are still pending here. The collection must expire at once, so neither of them
    // may keep it alive.
    collection.reset();
    EXPECT_TRUE(watch.expired());

    // One held completion for each of the two updates. The single update's callback has run when
    // this returns; the other completion is awaited below.
    EXPECT_EQ(service->runHeldCompletions(), 2u);
    ASSERT_TRUE(recorder.waitForCompletion());
    EXPECT_THAT(recorder.reports(), ElementsAre(SourceReport{"remote", {}, ""}));
    ASSERT_TRUE(single.has_value());
    EXPECT_FALSE(single->has_value());
    // The test's own pointer keeps the source reachable after the collection is gone, so the
    // applied value can be read from it directly.
    EXPECT_EQ(remote->stringWithKey("k"), "v");
    drainObservers();
    EXPECT_THAT(observer->calls(), IsEmpty());
}

// Updates, reads, writes and (un)registrations from several threads at once, with the service completing on
// its own threads. Meant for ThreadSanitizer: it must report no race, and every update must complete.
TEST_F(UpdateTest, ConcurrentUpdatesReadsWritesAndRegistrations) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{{"n", "0"}});
    service->setDelivery(Service::Delivery::background);
    auto settings = std::make_shared<VelkVolatileConfig>("user-defaults-config", ValueDictionary{});
    collection->pushConfigToTopPriorityWithConfig(settings);
    collection->pushConfigToLowestPriorityWithConfig(
        std::make_shared<VelkRemoteConfig>("remote", service, std::nullopt));
    auto observer = std::make_shared<RecordingObserver>();
    collection->registerObserverForUpdatesWithAnyParentWithKey("n", observer, nullptr);

    constexpr int rounds = 40;
    Signal updatesDone;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            // "n" and "a" inside "obj" carry the same number, so both reads at the end have one
            // expected answer.
            service->setRemoteValues({{"n", std::to_string(i)}, {"obj", R"({"a":)" + std::to_string(i) + "}"}});
            // Alternating on 2 and on 3 mixes the cache flags: both are true for 0 and 6, only the
            // first for 2, only the second for 3, and neither for 1. No per-source callback is
            // passed.
            collection->updateAllConfigsWithDiscardCache(i % 2 == 0, nullptr, [&] { updatesDone.raise(); });
            collection->updateConfigWithName("remote", i % 3 == 0, [&](const auto&) { updatesDone.raise(); });
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds * 5; ++i) {
            (void)collection->intValue("n", -1);
            (void)collection->intValue("a", "obj", -1);
            (void)collection->getSnapshot();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds * 5; ++i) {
            // Writes and deletes go to the volatile source by name, while the update thread walks
            // the same collection.
            collection->setInt("local", "user-defaults-config", i);
            collection->deleteKey("local", "user-defaults-config");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds * 5; ++i) {
            // Each observer dies at the end of its round. Even rounds remove the any-parent
            // registration first; the remaining registrations outlive their observers, so running
            // updates meet expired ones.
            auto passing = std::make_shared<RecordingObserver>();
            collection->registerObserverForUpdatesWithAnyParentWithKey("n", passing, nullptr);
            collection->registerObserverForUpdatesWithParentKey("obj", "a", passing, nullptr);
            if (i % 2 == 0) {
                collection->removeObserverForUpdatesWithAnyParentWithKey("n", passing, nullptr);
            }
        }
    });
    // Joining ends only the threads that start updates; downloads in the background may still be
    // running.
    for (auto& thread : threads) {
        thread.join();
    }
    // Each of the 40 rounds raises the signal twice, so 80 completions are due. They capture the
    // local signal by reference, which is another reason to wait for them here.
    ASSERT_TRUE(updatesDone.waitFor(rounds * 2, std::chrono::seconds(60)));
    drainObservers();
    // Downloads that finished out of order may have applied an older snapshot last; one more settles it.
    service->setDelivery(Service::Delivery::inline_);
    // The inline delivery set above is what lets updateOne find its completion already run. The
    // cache is kept, so a full snapshot arrives even when nothing is left to activate.
    EXPECT_FALSE(updateOne(*collection, "remote"));
    // The values were set in order by one thread, so the last ones stand: 39 for 40 rounds.
    EXPECT_EQ(collection->intValue("n", -1), rounds - 1);
    EXPECT_EQ(collection->intValue("a", "obj", -1), rounds - 1);
}

}  // namespace
}  // namespace velk::config
