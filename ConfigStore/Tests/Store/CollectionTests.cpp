/*
 * Tests the collection that keeps named config sources in priority order. A read goes down the
 * sources until one can answer in the requested type, and falls back to the caller's default. A
 * write, delete or clear names one source; it throws when the name is unknown or the source lacks
 * the needed protocol, and writes and deletes otherwise hand back the source's own answer. The
 * tests combine in-memory, scripted remote and specially made sources, and go on to observer
 * notices, clearing everything, and snapshots saved as property lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ConfigStore/Testing/ScriptedRemoteConfig.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkConfigError.h"
#include "ConfigStore/VelkRemoteConfig.h"
#include "ConfigStore/VelkVolatileConfig.h"
#include "ConfigTestSupport.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace velk::config {
namespace {

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;
using namespace quarnel::testsupport;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testsupport::DeleteOnlySource;
using testsupport::plainCall;
using testsupport::RecordingObserver;

// Runs the operation and returns the case of the VelkConfigError it throws. Other exception types
// are not caught and fail the test through GoogleTest. When nothing is thrown, the failure is
// recorded here, so the returned "unknown" cannot pass unnoticed.
template <class F>
VelkConfigError::Case thrownCase(F&& operation) {
    try {
        operation();
    } catch (const VelkConfigError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no VelkConfigError was thrown";
    return VelkConfigError::Case::unknown;
}

std::shared_ptr<VelkVolatileConfig> volatileSource(std::string name, ValueDictionary values = {}) {
    return std::make_shared<VelkVolatileConfig>(std::move(name), std::move(values));
}

// The values are given as text, and the source makes typed values of them: "12" reads as the
// integer 12, and JSON arrays and objects read as lists and dictionaries.
std::shared_ptr<VelkRemoteConfig> remoteSource(std::map<std::string, std::string> values) {
    return std::make_shared<VelkRemoteConfig>(
        "remote", std::make_shared<testing::ScriptedRemoteConfig>(std::move(values)), std::nullopt);
}

// A source that lists a key it has no value for.
class ListingSource : public VelkKeyValueCacheBaseConfig {
public:
    using VelkKeyValueCacheBaseConfig::VelkKeyValueCacheBaseConfig;
    // Only the listing is changed, so "ghost" has no value behind it. The snapshot test uses this
    // to show that a listed key alone does not create an entry.
    std::vector<std::string> allKeys() const override {
        auto keys = VelkKeyValueCacheBaseConfig::allKeys();
        keys.push_back("ghost");
        return keys;
    }
};

// A writable source whose typed writes all fail.
class RefusingSource : public VelkVolatileConfig {
public:
    using VelkVolatileConfig::VelkVolatileConfig;
    // All eight typed setters are refused, with and without a parent key, but deleting and
    // clearing stay those of VelkVolatileConfig. A setter missing here would really write, and the
    // pass-through test would then see true.
    bool setBoolWithKey(const std::string&, bool) override { return false; }
    bool setStringWithKey(const std::string&, const std::string&) override { return false; }
    bool setStringArrayWithKey(const std::string&, const std::vector<std::string>&) override { return false; }
    bool setIntWithKey(const std::string&, std::int64_t) override { return false; }
    bool setBoolWithKey(const std::string&, const std::string&, bool) override { return false; }
    bool setStringWithKey(const std::string&, const std::string&, const std::string&) override { return false; }
    bool setStringArrayWithKey(const std::string&, const std::string&, const std::vector<std::string>&) override {
        return false;
    }
    bool setIntWithKey(const std::string&, const std::string&, std::int64_t) override { return false; }
};

TEST(SourceCapabilityTest, EachSourceImplementsExactlyItsProtocols) {
    struct Row {
        const char* label;
        std::shared_ptr<VelkConfigProtocol> source;
        bool sync, deletable, writable;
    };
    // The flags stand for sync, delete and write. Each is compared in both directions, so a source
    // that offers a protocol too many fails like one that offers too few. The last row shows that
    // deleting does not imply writing.
    const std::vector<Row> rows = {
        {"remote", remoteSource({}), true, false, false},
        {"key-value cache", std::make_shared<VelkKeyValueCacheBaseConfig>("kv", ValueDictionary{}), false, false,
         false},
        {"volatile", volatileSource("volatile"), false, true, true},
        {"delete only", std::make_shared<DeleteOnlySource>("d", ValueDictionary{}), false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(std::dynamic_pointer_cast<VelkConfigWithSyncProtocol>(row.source) != nullptr, row.sync);
        EXPECT_EQ(std::dynamic_pointer_cast<VelkMutableConfigWithDeleteProtocol>(row.source) != nullptr, row.deletable);
        EXPECT_EQ(std::dynamic_pointer_cast<VelkMutableConfigProtocol>(row.source) != nullptr, row.writable);
    }
}

TEST(CollectionTest, EmptyCollectionAnswersDefaults) {
    auto collection = VelkConfigCollection::create();
    EXPECT_TRUE(collection->isEmpty());
    EXPECT_EQ(collection->value("k", Value("d")), Value("d"));
    EXPECT_TRUE(collection->boolValue("k", true));
    EXPECT_EQ(collection->string("k", "d"), "d");
    EXPECT_EQ(collection->stringArray("k", {"d"}), std::vector<std::string>{"d"});
    EXPECT_EQ(collection->intValue("k", -7), -7);
    // With three arguments the middle one is the parent key and the last one the default.
    EXPECT_EQ(collection->intValue("k", "p", 3), 3);
    EXPECT_TRUE(collection->getSnapshot().empty());
}

TEST(CollectionTest, PushesOrderSourcesAndRefuseTakenNames) {
    auto collection = VelkConfigCollection::create();
    EXPECT_TRUE(collection->pushConfigToTopPriorityWithConfig(volatileSource("A", {{"k", Value("A")}})));
    EXPECT_TRUE(collection->pushConfigToTopPriorityWithConfig(volatileSource("B", {{"k", Value("B")}})));
    // The order is now B, A, C. All three hold "k", so B answers; "onlyC" is reached only after B
    // and A had nothing.
    EXPECT_TRUE(collection->pushConfigToLowestPriorityWithConfig(
        volatileSource("C", {{"k", Value("C")}, {"onlyC", Value("C")}})));
    EXPECT_EQ(collection->string("k", ""), "B");
    EXPECT_EQ(collection->string("onlyC", ""), "C");

    // The name is taken although its holder is not at the end being pushed to: uniqueness covers
    // the whole collection.
    EXPECT_EQ(thrownCase([&] { collection->pushConfigToTopPriorityWithConfig(volatileSource("A")); }),
              VelkConfigError::Case::configSourceWithSameNameAlreadyExists);
    EXPECT_EQ(thrownCase([&] { collection->pushConfigToLowestPriorityWithConfig(volatileSource("C")); }),
              VelkConfigError::Case::configSourceWithSameNameAlreadyExists);
    // Still three sources, in the same order: B's value wins, and C is still last.
    collection->clearConfigWithConfigName("B");
    EXPECT_EQ(collection->string("k", ""), "A");

    // The first source in the list has the highest priority.
    auto ordered = VelkConfigCollection::createWithConfigsInPriorityOrder(
        {volatileSource("first", {{"k", Value(1)}}), volatileSource("second", {{"k", Value(2)}})});
    EXPECT_EQ(ordered->intValue("k", 0), 1);
    // Duplicates inside the list are refused as well, not only those met by a later push.
    EXPECT_EQ(thrownCase([] {
                  VelkConfigCollection::createWithConfigsInPriorityOrder({volatileSource("x"), volatileSource("x")});
              }),
              VelkConfigError::Case::configSourceWithSameNameAlreadyExists);
}

TEST(CollectionTest, TypedReadsTakeTheFirstSourceThatAnswersInThatType) {
    // The top source. Its "flag" is text that is no Boolean, and its "off" contradicts the remote
    // one, so the reads below can tell "has the key" from "answers in this type".
    auto settings = volatileSource("user-defaults-config", {
                                                               {"Quarnel.Settings.Appearance", Value("DARK")},
                                                               {"flag", Value("maybe")},
                                                               {"off", Value(false)},
                                                               {"parent", Value(ValueDictionary{{"local", Value(1)}})},
                                                           });
    auto remote = remoteSource({
        {"Quarnel.Settings.Appearance", "LIGHT"},
        {"flag", "true"},
        {"off", "true"},
        {"count", "12"},
        {"list", R"(["a","b"])"},
        {"parent", R"({"remoteOnly":"r","n":9,"b":true,"l":["x"]})"},
    });
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder({settings, remote});

    EXPECT_EQ(collection->string("Quarnel.Settings.Appearance", ""), "DARK");
    // The top source holds "flag" but has no Boolean for it, so the remote source decides.
    EXPECT_TRUE(collection->boolValue("flag", false));
    // A stored false is an answer, not an absence.
    EXPECT_FALSE(collection->boolValue("off", true));
    EXPECT_EQ(collection->intValue("count", 0), 12);
    EXPECT_EQ(collection->stringArray("list", {}), (std::vector<std::string>{"a", "b"}));
    // An untyped read gives the parsed number, not the text "12".
    EXPECT_EQ(collection->value("count", Value()), Value(12));

    // Inside a parent: the top source's dictionary lacks the keys, the remote JSON object has them.
    EXPECT_EQ(collection->string("remoteOnly", "parent", ""), "r");
    EXPECT_EQ(collection->intValue("n", "parent", 0), 9);
    EXPECT_TRUE(collection->boolValue("b", "parent", false));
    EXPECT_EQ(collection->stringArray("l", "parent", {}), std::vector<std::string>{"x"});
    // The top source's own entry is found as well. A parent held by two sources is searched key by
    // key, so the upper dictionary does not hide the lower one.
    EXPECT_EQ(collection->intValue("local", "parent", 0), 1);
    EXPECT_EQ(collection->string("missing", "parent", "d"), "d");
}

TEST(CollectionTest, WritesReachOnlySourcesThatAcceptThem) {
    auto writable = volatileSource("volatile");
    // Can delete but not write, so it must be refused for setters and accepted for deleteKey.
    auto deleteOnly = std::make_shared<DeleteOnlySource>("read-only", ValueDictionary{{"k", Value("v")}});
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder(
        {writable, deleteOnly, remoteSource({}),
         std::make_shared<VelkKeyValueCacheBaseConfig>("plist", ValueDictionary{})});

    EXPECT_TRUE(collection->setString("s", "volatile", "x"));
    // With a parent the order is key, parent key, source name, value. The first three are all
    // strings, so swapping them would still compile.
    EXPECT_TRUE(collection->setInt("i", "p", "volatile", 4));
    EXPECT_TRUE(collection->setBool("b", "volatile", true));
    EXPECT_TRUE(collection->setStringArray("l", "volatile", {"y"}));
    // Reads name no source, so this also shows that the written value is visible through the
    // normal search.
    EXPECT_EQ(collection->string("s", ""), "x");
    EXPECT_EQ(collection->intValue("i", "p", 0), 4);

    using Case = VelkConfigError::Case;
    // An unknown name and a known source that cannot be written are two separate cases, and
    // callers can tell them apart.
    EXPECT_EQ(thrownCase([&] { collection->setString("s", "nowhere", "x"); }), Case::configSourceDoesNotExist);
    EXPECT_EQ(thrownCase([&] { collection->setString("s", "remote", "x"); }), Case::configSourceImmutable);
    EXPECT_EQ(thrownCase([&] { collection->setString("s", "plist", "x"); }), Case::configSourceImmutable);
    EXPECT_EQ(thrownCase([&] { collection->setBool("s", "p", "read-only", true); }), Case::configSourceImmutable);
    // Clearing asks for the full write protocol: a source that can only delete is refused here,
    // although it accepts the delete below.
    EXPECT_EQ(thrownCase([&] { collection->clearConfigWithConfigName("read-only"); }), Case::configSourceImmutable);
    EXPECT_EQ(thrownCase([&] { collection->clearConfigWithConfigName("nowhere"); }), Case::configSourceDoesNotExist);
    EXPECT_EQ(thrownCase([&] { collection->deleteKey("k", "remote"); }), Case::configSourceImmutable);
    EXPECT_EQ(thrownCase([&] { collection->deleteKey("k", "nowhere"); }), Case::configSourceDoesNotExist);
    // Deletion alone is enough for a delete.
    EXPECT_TRUE(collection->deleteKey("k", "read-only"));
    // Asks the source directly, so a true answer without an actual removal would be noticed.
    EXPECT_EQ(deleteOnly->valueWithKey("k"), std::nullopt);
}

// The source's own answer comes back: a write the source refused is not reported as done.
TEST(CollectionTest, WritesAndDeletesPassTheSourcesAnswerThrough) {
    auto refusing = std::make_shared<RefusingSource>("refusing", ValueDictionary{});
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder({refusing});
    // The source has the write protocol, so nothing is thrown, and each false comes from the
    // source itself.
    EXPECT_FALSE(collection->setBool("k", "refusing", true));
    EXPECT_FALSE(collection->setString("k", "refusing", "v"));
    EXPECT_FALSE(collection->setStringArray("k", "refusing", {}));
    EXPECT_FALSE(collection->setInt("k", "refusing", 1));
    EXPECT_FALSE(collection->setBool("k", "p", "refusing", true));
    EXPECT_FALSE(collection->setString("k", "p", "refusing", "v"));
    EXPECT_FALSE(collection->setStringArray("k", "p", "refusing", {}));
    EXPECT_FALSE(collection->setInt("k", "p", "refusing", 1));
    // Deleting a key the source does not hold removes nothing.
    EXPECT_FALSE(collection->deleteKey("absent", "refusing"));
}

TEST(CollectionTest, DeleteTellsPlainKeyObserversTheValueNowEffective) {
    // The queue is handed to the collection, which delivers observer notices on it; the test keeps
    // it in order to wait for them.
    auto observerQueue = platform::DispatchQueue::create("test.observers");
    auto collection = VelkConfigCollection::create(observerQueue);
    auto top = volatileSource(
        "top",
        {{"group", Value(ValueDictionary{{"x", Value(1)}, {"y", Value(2)}, {"z", Value(3)}})}, {"plain", Value("p")}});
    // Holds a lower-priority "x" and "plain" but no "y", so after the deletes some keys still have
    // an effective value and others have none.
    auto below = volatileSource("below", {{"x", Value("from below")}, {"plain", Value("below")}});
    collection->pushConfigToTopPriorityWithConfig(top);
    collection->pushConfigToLowestPriorityWithConfig(below);

    auto observer = std::make_shared<RecordingObserver>();
    // "z" is left out, so its disappearance has nobody to tell.
    for (const char* key : {"x", "y", "plain"}) {
        collection->registerObserverForUpdatesWithAnyParentWithKey(key, observer, nullptr);
    }
    // The deleted dictionary's keys are reported: x still has a value (from below), y has none, z no observer.
    EXPECT_TRUE(collection->deleteKey("group", "top"));
    // A plain value reports no keys, so nobody hears of "plain".
    EXPECT_TRUE(collection->deleteKey("plain", "top"));
    // Notices arrive through the queue. The empty block waits for those already queued; looking at
    // the calls earlier could miss one.
    observerQueue->sync([] {});
    // Exactly one call is expected. It carries "from below", the value that now counts, and not
    // the deleted 1. "y" causes no call because no value is left to report, and "plain" causes
    // none although its effective value changed as well.
    EXPECT_THAT(observer->calls(), ElementsAre(plainCall("x", Value("from below"))));
}

TEST(CollectionTest, ClearAllClearsWritableSourcesAndEmptiesTheCollection) {
    auto writable = volatileSource("volatile", {{"k", Value(1)}});
    auto readOnly = std::make_shared<VelkKeyValueCacheBaseConfig>("plist", ValueDictionary{{"k", Value(2)}});
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder({writable, readOnly});
    collection->clearAllConfigs();
    EXPECT_TRUE(collection->isEmpty());
    EXPECT_TRUE(writable->allKeys().empty());
    // The read-only source has left the collection but keeps its values, since it cannot be
    // cleared.
    EXPECT_EQ(readOnly->valueWithKey("k"), Value(2));
    // Empty again, and usable again under the same names.
    EXPECT_TRUE(collection->pushConfigToTopPriorityWithConfig(writable));
}

// A source's clearConfig may call back into the collection: no lock is held while it runs.
TEST(CollectionTest, ClearAllDoesNotHoldTheLockWhileSourcesClear) {
    class CallingBackSource : public VelkVolatileConfig {
    public:
        using VelkVolatileConfig::VelkVolatileConfig;
        // Weak, because the collection holds this source: a strong pointer back would keep both
        // alive for good.
        std::weak_ptr<VelkConfigCollection> collection;
        bool sawEmpty = false;
        void clearConfig() override {
            VelkVolatileConfig::clearConfig();
            if (auto owner = collection.lock()) {
                // True only if the sources are taken out of the collection before they are
                // cleared.
                sawEmpty = owner->isEmpty();
                owner->pushConfigToTopPriorityWithConfig(
                    std::make_shared<VelkVolatileConfig>("fresh", ValueDictionary{}));
            }
        }
    };
    auto source = std::make_shared<CallingBackSource>("calling back", ValueDictionary{});
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder({source});
    // Can only be set now, because the collection is created from the source.
    source->collection = collection;
    collection->clearAllConfigs();
    EXPECT_TRUE(source->sawEmpty);
    // The source pushed during the clearing is still there, so clearAllConfigs does not empty the
    // collection a second time after the sources have run.
    EXPECT_FALSE(collection->isEmpty());
}

TEST(CollectionTest, SnapshotHoldsTheEffectiveValueOfEveryListedKey) {
    auto top = volatileSource("top", {{"shared", Value("top")}, {"a", Value(1)}});
    auto below =
        std::make_shared<ListingSource>("below", ValueDictionary{{"shared", Value("below")}, {"b", Value(true)}});
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder({top, below});
    // "shared" comes from the higher source, and each source adds the keys that only it holds.
    // "ghost" is listed but has no value, so it is left out rather than stored as null.
    EXPECT_EQ(collection->getSnapshot(),
              (ValueDictionary{{"shared", Value("top")}, {"a", Value(1)}, {"b", Value(true)}}));
}

// Our writer against an independent reader: Python's plistlib must find the values we wrote.
TEST(CollectionTest, SavedSnapshotIsAnXmlPropertyListPythonReads) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "snapshot.plist";
    {
        // The target already exists, so the save has to replace it. Left-over text at the front
        // would break the check for the XML start below.
        std::ofstream old(file);
        old << "stale";
    }
    // The values are those a writer can easily get wrong: a letter outside ASCII, characters that
    // XML must escape, the smallest 64-bit integer, false, a fraction, and nested containers, one
    // of them parsed from remote JSON.
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder(
        {volatileSource("top", {{"text", Value("héllo & <b>")},
                                {"int", Value(std::numeric_limits<std::int64_t>::min())},
                                {"flag", Value(false)},
                                {"list", Value(ValueArray{Value("a"), Value("b")})},
                                {"parent", Value(ValueDictionary{{"n", Value(1.5)}})}}),
         remoteSource({{"remoteKey", R"({"x":[1,2]})"}})});
    bool written = false;
    // The callback sets a local that is checked on the next line, so it has to run before
    // saveSnapshotTo returns.
    collection->saveSnapshotTo(file, [&](bool ok) { written = ok; });
    ASSERT_TRUE(written);

    // The start of the data is checked first, because plistlib would accept the binary format too.
    // The doubled backslash leaves the escape for Python to decode, so the script itself stays
    // plain ASCII.
    const std::string script =
        "import plistlib, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "assert data.startswith(b'<?xml'), data[:20]\n"
        "d = plistlib.loads(data)\n"
        "expected = {'text': 'h\\u00e9llo & <b>', 'int': -9223372036854775808, 'flag': False,\n"
        "            'list': ['a', 'b'], 'parent': {'n': 1.5}, 'remoteKey': {'x': [1, 2]}}\n"
        "assert d == expected, d\n"
        "print('ok')\n";
    // Error output is merged in, so a failed Python assertion shows the differing data in the
    // test's message. It also means that a stray warning would break the exact comparison with
    // "ok".
    const auto python = runCommand({VELK_PYTHON, "-c", script, file.string()}, ErrorOutput::merge);
    EXPECT_EQ(python.exitStatus, 0) << python.output;
    EXPECT_EQ(python.output, "ok\n");
}

TEST(CollectionTest, SnapshotThatIsNoPropertyListIsNotWritten) {
    TemporaryDirectory folder;
    const auto file = folder.path() / "snapshot.plist";
    // A null has no property-list form. That one value stops the whole save, and no file with just
    // "text" in it is written.
    auto collection = VelkConfigCollection::createWithConfigsInPriorityOrder(
        {volatileSource("top", {{"nothing", Value(nullptr)}, {"text", Value("t")}})});
    // An optional, so a callback that did not run is not mistaken for the answer false.
    std::optional<bool> written;
    collection->saveSnapshotTo(file, [&](bool ok) { written = ok; });
    EXPECT_EQ(written, false);
    EXPECT_FALSE(std::filesystem::exists(file));

    // A folder that cannot be written to reports false as well.
    collection = VelkConfigCollection::createWithConfigsInPriorityOrder({volatileSource("top", {{"t", Value("t")}})});
    // The parent folders do not exist, and the save fails instead of supplying them.
    collection->saveSnapshotTo(folder.path() / "missing" / "deeper" / "x.plist", [&](bool ok) { written = ok; });
    EXPECT_EQ(written, false);
}

}  // namespace
}  // namespace velk::config
