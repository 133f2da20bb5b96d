/*
 * Runs VelkRemoteConfig against a scripted service, so the tests decide what a fetch brings,
 * whether activation changes anything and when a step fails. A test builds the service, hands it
 * to a source, and usually gives the service newer values afterwards. What a download delivers is
 * only a proposal: the source goes on answering from its earlier snapshot until
 * updateOnSyncWithSyncResponse accepts the delivered dictionary. Results are read as soon as the
 * download call returns, so the service has to complete inline here.
 */
#include <gtest/gtest.h>

#include "ConfigStore/Testing/ScriptedRemoteConfig.h"
#include "ConfigStore/VelkConfigError.h"
#include "ConfigStore/VelkRemoteConfig.h"

namespace velk::config {
namespace {

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;
using Service = testing::ScriptedRemoteConfig;

// The call count is kept apart from the other two fields because a completion may carry neither a
// result nor an error. Only the count tells that answer from a completion that never ran.
struct DownloadOutcome {
    std::optional<VelkConfigSyncDictionary> result;
    std::optional<platform::Error> error;
    int calls = 0;
};

// The completion writes to a local through a reference, so it must run before this function
// returns. With a service that completes later, the returned outcome would still show zero calls.
DownloadOutcome download(VelkRemoteConfig& source, bool discardCache, std::optional<std::string> parentKey = {}) {
    DownloadOutcome outcome;
    auto completion = [&](std::optional<VelkConfigSyncDictionary> result, std::optional<platform::Error> error) {
        outcome.result = std::move(result);
        outcome.error = std::move(error);
        ++outcome.calls;
    };
    if (parentKey) {
        source.downloadConfigurationWithParentKey(*parentKey, discardCache, completion);
    } else {
        source.downloadConfigurationWithDiscardCache(discardCache, completion);
    }
    return outcome;
}

// Keys come out in the dictionary's own iteration order and are compared with ordered lists such
// as {"a", "b"}, so the order counts as well as the content.
std::vector<std::string> keysOf(const VelkConfigSyncDictionary& dictionary) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dictionary) {
        keys.push_back(key);
    }
    return keys;
}

TEST(RemoteSourceTest, ConstructionSetsTheIntervalOnlyWhenGivenAndTakesTheFirstSnapshot) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{{"a", "1"}});
    // The key "a" is readable below without a download, which shows that the constructor itself
    // takes a snapshot.
    VelkRemoteConfig withInterval("remote", service, 3600);
    ASSERT_TRUE(service->settingsSet());
    EXPECT_EQ(service->settingsSet()->minimumFetchInterval, 3600);
    EXPECT_EQ(withInterval.allKeys(), std::vector<std::string>{"a"});

    auto untouched = std::make_shared<Service>();
    VelkRemoteConfig withoutInterval("remote", untouched, std::nullopt);
    // Without an interval no settings are written to the service, which is not the same as writing
    // an interval of zero.
    EXPECT_FALSE(untouched->settingsSet());
    EXPECT_TRUE(withoutInterval.allKeys().empty());
}

TEST(RemoteSourceTest, DiscardingTheCacheDeliversOnlyWhenActivationChangedSomething) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{{"a", "1"}});
    VelkRemoteConfig source("remote", service, std::nullopt);
    // Set after construction, so the source still holds "1" for "a" while the service has
    // something newer to fetch and activate.
    service->setRemoteValues({{"a", "2"}, {"b", "x"}});

    auto first = download(source, true);
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.error);
    ASSERT_TRUE(first.result);
    EXPECT_EQ(keysOf(*first.result), (std::vector<std::string>{"a", "b"}));
    // The download itself does not change what the source answers; applying it does.
    EXPECT_EQ(source.stringWithKey("a"), "1");

    // The service now has nothing newer than what the first call activated. The completion still
    // runs, but with both arguments empty, so callers must not take a missing error for delivered
    // data.
    auto second = download(source, true);
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(second.result);
    EXPECT_FALSE(second.error);
    // Each discarding download asks for an expiration of 0, so cached values count as stale.
    // Activation is attempted both times, even though the second attempt changes nothing.
    EXPECT_EQ(service->fetchExpirations(), (std::vector<double>{0, 0}));
    EXPECT_EQ(service->activateCount(), 2);
}

TEST(RemoteSourceTest, KeepingTheCacheDeliversAFullSnapshotOnEverySuccess) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{{"a", "1"}});
    VelkRemoteConfig source("remote", service, std::nullopt);
    // The second round fetches nothing new and still gets the full set, where a discarding
    // download would deliver no result.
    for (int round = 0; round < 2; ++round) {
        auto outcome = download(source, false);
        ASSERT_TRUE(outcome.result);
        EXPECT_EQ(keysOf(*outcome.result), std::vector<std::string>{"a"});
    }
    // The parent key changes nothing about what is fetched.
    service->setRemoteValues({{"z", "9"}});
    auto withParent = download(source, false, "ignored");
    ASSERT_TRUE(withParent.result);
    // "a" is missing because a delivery is the service's complete current set, not a merge with
    // earlier ones.
    EXPECT_EQ(keysOf(*withParent.result), std::vector<std::string>{"z"});
    EXPECT_EQ(service->fetchAndActivateCount(), 3);
}

TEST(RemoteSourceTest, ServiceFailuresReachTheCompletionUnchanged) {
    const platform::Error offline("NSURLErrorDomain", -1009, "offline");
    // The flag selects different service calls (fetch then activate, or one combined call), so the
    // failure has to be checked on both paths.
    for (bool discardCache : {true, false}) {
        SCOPED_TRACE(discardCache);
        auto service = std::make_shared<Service>();
        VelkRemoteConfig source("remote", service, std::nullopt);
        service->failNextFetch(offline);
        auto outcome = download(source, discardCache);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.result);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), "NSURLErrorDomain");
        EXPECT_EQ(outcome.error->code(), -1009);
    }
    // A failed activation hands on its error (or none) without a result.
    auto service = std::make_shared<Service>();
    VelkRemoteConfig source("remote", service, std::nullopt);
    // New values give the activation something to change, so the missing result below must come
    // from the failure and not from an unchanged state.
    service->setRemoteValues({{"a", "1"}});
    service->failNextActivate(offline);
    auto outcome = download(source, true);
    EXPECT_FALSE(outcome.result);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), -1009);
}

TEST(RemoteSourceTest, ApplyingAcceptsOnlyServiceValues) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{{"a", "1"}});
    VelkRemoteConfig source("remote", service, std::nullopt);
    service->setRemoteValues({{"b", "2"}});
    auto downloaded = download(source, false);
    ASSERT_TRUE(downloaded.result);

    // A foreign value anywhere in the dictionary is refused and the old snapshot stays.
    auto tampered = *downloaded.result;
    // The genuine entry "b" stays in the copy, so the refusal shows that one foreign value is
    // enough to reject the whole dictionary and that the good entries are not applied on their
    // own.
    tampered.emplace("plain", Value("not from the service"));
    auto refused = source.updateOnSyncWithSyncResponse(tampered);
    ASSERT_TRUE(refused.isFailure());
    EXPECT_EQ(refused.error().domain(), "velk.configsdk");
    EXPECT_EQ(refused.error().code(), -5);
    EXPECT_NE(refused.error().description().find("remote"), std::string::npos);
    EXPECT_EQ(source.allKeys(), std::vector<std::string>{"a"});

    // Applying replaces the snapshot instead of merging into it: "a" disappears and only "b"
    // remains.
    auto applied = source.updateOnSyncWithSyncResponse(*downloaded.result);
    ASSERT_TRUE(applied.isSuccess());
    EXPECT_EQ(keysOf(applied.value()), std::vector<std::string>{"b"});
    EXPECT_EQ(source.allKeys(), std::vector<std::string>{"b"});

    // A partial sync looks at nothing and stores nothing: it answers the current values.
    auto partial = source.updateOnPartialSyncWith("p", tampered);
    ASSERT_TRUE(partial.isSuccess());
    EXPECT_EQ(keysOf(partial.value()), std::vector<std::string>{"b"});
    EXPECT_EQ(source.allKeys(), std::vector<std::string>{"b"});
}

TEST(RemoteSourceTest, ReadsUseTheServiceValueViews) {
    auto service = std::make_shared<Service>(std::map<std::string, std::string>{
        {"object", R"({"k":"text","n":7,"big":18446744073709551615,"b":true,"l":["a"],"one":1})"},
        {"list", R"(["x","y"])"},
        {"mixedList", R"(["x",1])"},
        {"text", "plain words"},
        {"number", "42"},
        {"real", "2.9"},
        {"yes", "YES"},
    });
    VelkRemoteConfig source("remote", service, std::nullopt);

    // 18446744073709551615 lies above the signed 64-bit range, so it is expected as the nearest
    // double, while 7 and 1 stay integers and true stays a Boolean.
    EXPECT_EQ(source.valueWithKey("object"), Value(ValueDictionary{{"k", Value("text")},
                                                                   {"n", Value(7)},
                                                                   {"big", Value(1.8446744073709552e19)},
                                                                   {"b", Value(true)},
                                                                   {"l", Value(ValueArray{Value("a")})},
                                                                   {"one", Value(1)}}))
        << source.valueWithKey("object")->debugDescription();
    // The string view is the text as the service holds it, not re-serialised JSON: the key order
    // and every digit of "big" survive.
    EXPECT_EQ(source.stringWithKey("object"),
              R"({"k":"text","n":7,"big":18446744073709551615,"b":true,"l":["a"],"one":1})");
    EXPECT_EQ(source.stringArrayWithKey("object"), std::nullopt);
    EXPECT_EQ(source.stringArrayWithKey("list"), (std::vector<std::string>{"x", "y"}));
    // A single element that is not a string makes the whole list unavailable; it is not filtered
    // down to {"x"}.
    EXPECT_EQ(source.stringArrayWithKey("mixedList"), std::nullopt);
    EXPECT_EQ(source.valueWithKey("text"), Value("plain words"));
    EXPECT_EQ(source.valueWithKey("number"), Value(42));
    EXPECT_EQ(source.intValueWithKey("number"), VelkConfigIntVal(42));
    // The fraction is cut off: 2.9 reads as 2, where rounding would give 3.
    EXPECT_EQ(source.intValueWithKey("real"), VelkConfigIntVal(2));
    EXPECT_EQ(source.boolValueWithKey("yes"), VelkConfigBoolVal(true));
    // Every present key has a number and a Boolean view.
    EXPECT_EQ(source.intValueWithKey("text"), VelkConfigIntVal(0));
    EXPECT_EQ(source.boolValueWithKey("text"), VelkConfigBoolVal(false));
    // An absent key gives no value, unlike "text" above, whose number view is 0. Callers can
    // therefore tell a missing key from an unreadable one only by its absence.
    EXPECT_EQ(source.intValueWithKey("absent"), std::nullopt);
    EXPECT_EQ(source.boolValueWithKey("absent"), std::nullopt);

    // Inside a parent's JSON object: typed reads answer, the untyped one never does.
    EXPECT_EQ(source.valueWithKey("k", "object"), std::nullopt);
    EXPECT_EQ(source.stringWithKey("k", "object"), "text");
    EXPECT_EQ(source.intValueWithKey("n", "object"), VelkConfigIntVal(7));
    // Reads inside a parent are strict: a number too large for the integer type, or a string,
    // gives no value instead of 0 or a clamped number.
    EXPECT_EQ(source.intValueWithKey("big", "object"), std::nullopt);
    EXPECT_EQ(source.intValueWithKey("k", "object"), std::nullopt);
    EXPECT_EQ(source.boolValueWithKey("b", "object"), VelkConfigBoolVal(true));
    // The number 7 is not turned into true here, although a top-level key gets a Boolean view
    // whatever its text.
    EXPECT_EQ(source.boolValueWithKey("n", "object"), std::nullopt);
    EXPECT_EQ(source.stringArrayWithKey("l", "object"), std::vector<std::string>{"a"});
    // The parent has to be a JSON object; plain text, a JSON list and an absent parent give the
    // same empty answer.
    EXPECT_EQ(source.stringWithKey("k", "text"), std::nullopt);
    EXPECT_EQ(source.stringWithKey("k", "list"), std::nullopt);
    EXPECT_EQ(source.stringWithKey("k", "absent"), std::nullopt);
}

}  // namespace
}  // namespace velk::config
