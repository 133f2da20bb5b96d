/*
 * Checks how device attributes and the org's published OS versions become a health status per item
 * and one flag for the badge. The fixture joins the health manager and its cache storage to a fake
 * account list, a fake fetcher that counts downloads and a clock moved by hand. An evaluation is
 * served from the cache or by the fetcher, so a test ages the cache with the clock and reads the
 * download count to tell which one answered. Version choice, version comparison, JSON decoding and
 * the reading of attributes are tested on their own, and Python takes the other side of the JSON
 * format.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/Manager/Health/DeviceHealthStorageManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using TouchIDCase = TouchIDState::Case;
using testing::StoreFixture;

// readQNConfigurations takes no key, so the tests that write or inspect an entry directly depend
// on this being the key it uses.
constexpr const char* kKey = "deviceHealth-qnConfigurations";

QNConfigurations versions(std::vector<OSVersionInfo> entries) {
    return QNConfigurations{PlatformVersionsInfo{std::move(entries)}};
}
// The fields are version, display name, preset flag and latest flag, in that order. The preset
// flag stays empty here, so JSON written from such an entry has no isPreset.
OSVersionInfo latest(std::string version) {
    return {version, "macOS " + version, std::nullopt, true};
}

// Standard error is merged into the output, so a Python traceback appears in the failure message.
// The merged text is also what callers compare, so a script must print nothing but its result.
std::string runPython(const std::string& code) {
    const auto result = testsupport::runCommand({VELK_PYTHON, "-c", code}, testsupport::ErrorOutput::merge);
    EXPECT_TRUE(result.succeeded()) << result.output;
    return result.output;
}

// Answers with the configuration it is given, counting the downloads.
class FakeFetcher : public OrgMetadataFetcherProtocol {
public:
    void fetchFirstAvailableOrgQNConfigurations(const std::vector<std::shared_ptr<VelkAccount>>& accounts,
                                                QNConfigurationsCompletion completion) override {
        // Counted when the request arrives, so a fetch that goes on to fail counts as a download
        // too.
        ++downloads;
        seenAccounts = accounts.size();
        // The answer comes from a global queue, after this method may have returned, so callers
        // have to wait for it. The block reads the answer when it runs, not when it is queued, so
        // a test sets the answer before it evaluates.
        platform::DispatchQueue::global()->async([this, completion] {
            if (answer) {
                completion(QNConfigurationsResult::success(*answer));
            } else {
                completion(QNConfigurationsResult::failure(
                    OrgMetadataFetcherError(OrgMetadataFetcherError::Code::fetchAttemptsFailed)));
            }
        });
    }
    // A call here fails the test and leaves the completion uncalled; the health check is expected
    // to use only the lookup above.
    void fetchOrgMetadata(const platform::Url&, OrgMetadataCompletion) override { ADD_FAILURE() << "not asked"; }
    void fetchOrgQNConfigurations(const platform::Url&, QNConfigurationsCompletion) override {
        ADD_FAILURE() << "not asked";
    }
    // Empty makes the fetch fail. Change it only between evaluations, since the queued block reads
    // it without a lock.
    std::optional<QNConfigurations> answer;
    std::atomic<int> downloads{0};
    std::atomic<std::size_t> seenAccounts{0};
};

class FakeAccounts : public EnrollmentManagerProtocol {
public:
    std::vector<std::shared_ptr<VelkAccount>> getAccounts() override {
        return std::vector<std::shared_ptr<VelkAccount>>(count, nullptr);  // the fetcher only passes them on
    }
    void reportAccountDataMismatches() override {}
    void fetchAccountInfo(const platform::Url&, std::function<void(EnrollmentError)>, const std::optional<std::string>&,
                          std::shared_ptr<const Context>, EnrollmentOptions, AccountInfoSuccess,
                          std::function<void()>) override {}
    void enroll(const EnrollmentParameters&, std::function<void(std::shared_ptr<VelkAccount>)>,
                std::function<void(EnrollmentError)>) override {}
    // Zero plays a device without accounts, for which no download is made.
    std::size_t count = 1;
};

class DeviceHealthTests : public ::testing::Test {
protected:
    // Turns the asynchronous evaluation into a blocking call. The callback writes to a promise on
    // this stack frame, so the function must not return before the result has arrived.
    DeviceHealthResult evaluate(const DeviceAttributes& attributes) {
        std::promise<DeviceHealthResult> result;
        manager->evaluateHealth(attributes, [&](DeviceHealthResult r) { result.set_value(std::move(r)); });
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
    bool hasIssues(const DeviceAttributes& attributes) {
        std::promise<bool> result;
        manager->hasHealthIssues(attributes, [&](bool issues) { result.set_value(issues); });
        return result.get_future().get();
    }
    // Its version equals the running 14.4.1 and its other attributes are in order, so a test that
    // changes one attribute sees the effect of that one alone.
    DeviceAttributes healthyMac() const {
        return {"Test machine", TouchIDState::of(TouchIDCase::touchIDAccessible), true, true, "14.4.1"};
    }

    // Members are built in the order of their declaration and use those above them: the defaults
    // come from the fixture, the storage needs the defaults and the clock, and the manager needs
    // the storage, the accounts and the fetcher. Reordering them would hand over members that are
    // not yet built.
    StoreFixture fixture;
    testsupport::ManualClock clock{platform::Date(1'700'000'000)};
    std::shared_ptr<UserDefaultsManager> defaults = fixture.store();
    std::shared_ptr<DeviceHealthStorageManager> storage =
        std::make_shared<DeviceHealthStorageManager>(fixture.logger_, defaults, false, clock);
    std::shared_ptr<FakeAccounts> accounts = std::make_shared<FakeAccounts>();
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    platform::OperatingSystemVersion running{14, 4, 1};
    // The running version is supplied by a function that reads the member when it is called, so it
    // is not fixed when the manager is built.
    std::shared_ptr<DeviceHealthManager> manager = std::make_shared<DeviceHealthManager>(
        storage, accounts, fetcher, [this] { return std::optional<platform::OperatingSystemVersion>(running); });
};

TEST(LatestVersionChoice, picksTheOrgsLatestReleaseForTheRunningMajorVersion) {
    // The entries are out of order, and the "last one" that 15.0.0 gets is 14.4.1, the first
    // written here, so the choice does not follow the org's order. 13.6.7 and 13.9 are above
    // 13.6.6 but not marked latest, so 13.6.1 still gets 13.6.6. For 11.7.10, which has no entry
    // of its own major version, the choice is the next one up, 12.7.4.
    const std::vector<OSVersionInfo> published = {latest("14.4.1"),
                                                  latest("12.7.4"),
                                                  latest("13.6.6"),
                                                  {"13.6.7", "not latest", std::nullopt, false},
                                                  {"13.9", "unmarked", true, std::nullopt}};
    const struct {
        const char* current;
        std::optional<std::string> chosen;
    } cases[] = {
        {"13.6.1", "13.6.6"},  {"14.2.1", "14.4.1"},
        {"12.0.0", "12.7.4"},  {"15.0.0", "14.4.1"},  // newer than every entry: the last one
        {"11.7.10", "12.7.4"}, {"14", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(chooseLatestVersion(c.current, published), c.chosen);
    }
    // Plain text order: 10.15 comes before 9.6.
    EXPECT_EQ(chooseLatestVersion("9.0.0", {latest("9.6"), latest("10.15")}), "9.6");
    // As text "14.10" sorts before "14.9", because '1' comes before '9', and it is the one chosen.
    EXPECT_EQ(chooseLatestVersion("14.1.0", {latest("14.10"), latest("14.9")}), "14.10");
    // Entries that are not marked latest are never chosen.
    EXPECT_EQ(chooseLatestVersion("13.6.1", {{"13.6.6", "x", std::nullopt, false}, {"13.6.7", "y", true, {}}}),
              std::nullopt);
}

TEST(VersionComparison, parsesMajorMinorAndPatchOrSaysNotUpToDate) {
    const platform::OperatingSystemVersion running{14, 4, 1};
    const struct {
        const char* version;
        bool upToDate;
    } cases[] = {{"14.4.1", true},   {"14.4", true},
                 {"14.4.1.7", true}, {"14.4.2", false},
                 {"14.5", false},    {"13.9.9", true},
                 {"15.0", false},    {"14", false},
                 {"14.x.1", false},  {"14.4.", false},
                 {".4.1", false},    {"+14.+4", true},
                 {"-1.0", true},     {"99999999999999999999.0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // False means either a newer version or one that does not parse, and the caller cannot
        // tell which: "14.5" and "14" give the same answer.
        EXPECT_EQ(isAtLeastVersion(running, c.version), c.upToDate);
    }
}

TEST_F(DeviceHealthTests, aHealthyMacHasNoIssuesAndTheDownloadIsCachedForADay) {
    fetcher->answer = versions({latest("14.4.1"), latest("13.6.6")});
    const auto result = evaluate(healthyMac());
    EXPECT_EQ(result, (DeviceHealthResult{HealthStatus::healthy, HealthStatus::healthy, HealthStatus::healthy, "14.4.1",
                                          true, HealthStatus::healthy}));
    EXPECT_FALSE(hasIssues(healthyMac()));
    EXPECT_EQ(fetcher->downloads, 1);  // the second evaluation read the cache

    // An entry exactly 86,400 seconds old is still fresh, so the evaluation below downloads
    // nothing. The one second added after it makes the age 86,401, and the entry is fetched again.
    clock.advance(86'400);
    evaluate(healthyMac());
    EXPECT_EQ(fetcher->downloads, 1);
    clock.advance(1);
    // 14.5 is above the running 14.4.1, so the changed status shows that the new document was used
    // and not the cached one.
    fetcher->answer = versions({latest("14.5")});
    const auto refreshed = evaluate(healthyMac());
    EXPECT_EQ(fetcher->downloads, 2);
    EXPECT_EQ(refreshed.latestOSVersion, "14.5");
    EXPECT_EQ(refreshed.osVersionStatus, HealthStatus::unhealthy);
}

TEST_F(DeviceHealthTests, theTouchIDTableAndTheBadge) {
    fetcher->answer = versions({latest("14.4.1")});
    // Of the Touch ID states, only the one that is unhealthy raises the badge; the unknown ones
    // leave it off.
    const struct {
        TouchIDState state;
        HealthStatus status;
        bool badge;
    } cases[] = {
        {TouchIDState::of(TouchIDCase::touchIDNotSupported), HealthStatus::healthy, false},
        {TouchIDState::of(TouchIDCase::touchIDAccessible), HealthStatus::healthy, false},
        {TouchIDState::of(TouchIDCase::touchIDNotAdded), HealthStatus::unhealthy, true},
        {TouchIDState::of(TouchIDCase::touchIDNotAccessibleKeyboard), HealthStatus::unknown, false},
        {TouchIDState::of(TouchIDCase::touchIDLockedOut), HealthStatus::unknown, false},
        {TouchIDState::of(TouchIDCase::touchIDNotAccessibleClamshell), HealthStatus::unknown, false},
        {TouchIDState::unknown("Error Domain=x Code=-4"), HealthStatus::unknown, false},
    };
    for (const auto& c : cases) {
        auto attributes = healthyMac();
        attributes.touchIDState = c.state;
        EXPECT_EQ(evaluate(attributes).touchIDStatus, c.status);
        EXPECT_EQ(hasIssues(attributes), c.badge);
    }
    auto noPassword = healthyMac();
    noPassword.passwordSet = false;
    EXPECT_EQ(evaluate(noPassword).passwordStatus, HealthStatus::unhealthy);
    EXPECT_TRUE(hasIssues(noPassword));
    // Disk encryption differs from Touch ID: a value that cannot be read is only unknown, yet it
    // raises the badge just as an unencrypted disk does.
    for (const std::optional<bool> disk : {std::optional<bool>(false), std::optional<bool>()}) {
        auto attributes = healthyMac();
        attributes.diskEncrypted = disk;
        EXPECT_EQ(evaluate(attributes).diskEncryptionStatus, disk ? HealthStatus::unhealthy : HealthStatus::unknown);
        EXPECT_TRUE(hasIssues(attributes));
    }
}

TEST_F(DeviceHealthTests, withoutAccountsOrAnAnswerTheSystemIsUnknownAndTheBadgeShows) {
    // Without accounts the fetcher is not asked at all. The other attributes are healthy, so it is
    // the unknown system version alone that raises the badge.
    accounts->count = 0;
    auto result = evaluate(healthyMac());
    EXPECT_EQ(fetcher->downloads, 0);
    EXPECT_EQ(result.latestOSVersion, std::nullopt);
    EXPECT_EQ(result.isOSUpToDate, std::nullopt);
    EXPECT_EQ(result.osVersionStatus, HealthStatus::unknown);
    EXPECT_TRUE(hasIssues(healthyMac()));

    accounts->count = 2;
    result = evaluate(healthyMac());  // the fetch fails
    // The failure is not cached: the next evaluation downloads again, which brings the count to 2.
    EXPECT_EQ(fetcher->downloads, 1);
    EXPECT_EQ(fetcher->seenAccounts, 2u);
    EXPECT_EQ(result.osVersionStatus, HealthStatus::unknown);

    // No entry is marked latest, so no version can be chosen and the status stays unknown. The
    // document is cached all the same, and the answer set next is not fetched until the clock has
    // moved past a day.
    fetcher->answer = versions({{"14.4.1", "not marked", std::nullopt, std::nullopt}});
    EXPECT_EQ(evaluate(healthyMac()).osVersionStatus, HealthStatus::unknown);
    fetcher->answer = versions({latest("14")});
    result = evaluate(healthyMac());
    EXPECT_EQ(fetcher->downloads, 2);  // the marked-less document was cached
    clock.advance(86'401);
    result = evaluate(healthyMac());
    // The choice accepts "14" as an entry, but the comparison needs a minor part, so the system
    // counts as not up to date and not as unknown.
    EXPECT_EQ(result.latestOSVersion, "14");
    EXPECT_EQ(result.isOSUpToDate, false);
    EXPECT_EQ(result.osVersionStatus, HealthStatus::unhealthy);  // a version that does not parse
}

TEST_F(DeviceHealthTests, theCacheEntryIsJsonThatPythonReads) {
    const auto configurations = versions({latest("14.4.1"), {"13.6.6", "Ventura/13", true, false}});
    ASSERT_TRUE(storage->writeCacheFor(configurations, kKey));
    const auto file = fixture.home_.path() / "entry.json";
    testsupport::writeTextFile(file, platform::stringFromBytes(defaults->data(kKey, true, false)));
    // runPython passes no arguments, so the script falls back to the path written into it. The
    // stored date counts seconds from the start of 2001, and 978307200 moves it to 1970:
    // 721,692,800 + 978,307,200 gives 1,700,000,000, the clock's starting time.
    const auto read = runPython(
        "import json,sys\n"
        "entry = json.load(open(sys.argv[1] if len(sys.argv) > 1 else '" +
        file.string() +
        "'))\n"
        "print(sorted(entry), round(entry['date'] + 978307200))\n"
        "for v in entry['data']['platformVersionsInfo']['MACOS']: print(sorted(v), v['osVersion'], "
        "v['displayName'])\n");
    // An empty optional is left out of the JSON and not written as null, so the first entry lacks
    // isPreset while the second, which sets it, has it.
    EXPECT_EQ(read,
              "['data', 'date'] 1700000000\n"
              "['displayName', 'isLatest', 'osVersion'] 14.4.1 macOS 14.4.1\n"
              "['displayName', 'isLatest', 'isPreset', 'osVersion'] 13.6.6 Ventura/13\n");
    EXPECT_EQ(storage->readQNConfigurations(86'400), configurations);

    // A future date is fresh; a day and a second is stale and removed.
    clock.advance(-1000);
    // The entry's date now lies 1,000 seconds ahead of the clock, an age of -1,000, which is
    // within the limit.
    EXPECT_EQ(storage->readQNConfigurations(86'400), configurations);
    // The 1,000 undoes the step back, which leaves an age of 86,401 seconds, one past the limit.
    clock.advance(1000 + 86'401);
    EXPECT_EQ(storage->readQNConfigurations(86'400), std::nullopt);
    // The second read shows the removal: it finds nothing under the key and logs the "not found"
    // message checked below.
    EXPECT_EQ(storage->readQNConfigurations(86'400), std::nullopt);
    const auto entries = fixture.logger_->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().eventName, "Device Health Storage Management");
    EXPECT_EQ(entries.back().message, "Device Health Cache object not found for key: deviceHealth-qnConfigurations");
    EXPECT_EQ(entries.back().level, velk::logger::VelkLoggerLogLevel::info);
}

TEST_F(DeviceHealthTests, anUndecodableEntryIsLeftInPlace) {
    // Well-formed JSON, but the data lacks platformVersionsInfo. The date of 1 is also far older
    // than a day by the test's clock, yet the entry is reported as undecodable and is not removed
    // as a stale one would be.
    defaults->save(platform::bytesFromString("{\"date\": 1, \"data\": {}}"), kKey, false);
    EXPECT_EQ(storage->readQNConfigurations(86'400), std::nullopt);
    EXPECT_EQ(fixture.logger_->entries().back().message,
              "Failed to decode Device Health Cache object with key: deviceHealth-qnConfigurations");
    EXPECT_EQ(platform::stringFromBytes(defaults->data(kKey, true, false)), "{\"date\": 1, \"data\": {}}");
}

TEST(QNConfigurationsDocuments, documentsWrittenByPythonDecodeOrFailAsAWhole) {
    // One document per line, made by Python's json from these objects.
    const auto output = runPython(
        "import json\n"
        "docs = [\n"
        " {'platformVersionsInfo': {'MACOS': []}},\n"
        " {'platformVersionsInfo': {'MACOS': [{'osVersion': '14.4.1', 'displayName': 'Sonoma', 'isLatest': True,"
        "   'isPreset': False, 'extra': 1}], 'WINDOWS': []}, 'other': {}},\n"
        " {'platformVersionsInfo': {'MACOS': [{'osVersion': '13.6.6', 'displayName': 'Ventura', 'isLatest': "
        "False}]}},\n"
        " {},\n"
        " {'platformVersionsInfo': {}},\n"
        " {'platformVersionsInfo': {'MACOS': [{'osVersion': '14.4.1'}]}},\n"
        " {'platformVersionsInfo': {'MACOS': [{'osVersion': '14.4.1', 'displayName': 'x', 'isLatest': 'yes'}]}},\n"
        " [],\n"
        "]\n"
        "for d in docs: print(json.dumps(d))\n");
    std::vector<std::string> lines;
    // Text after the last newline would be dropped; nothing is lost, because print ends each
    // document with one.
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(output.substr(start, end - start));
    }
    // An assertion that stops the test, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 8u);
    // Only a decoding error becomes an empty result; another kind of exception would escape and
    // fail the test.
    const auto decode = [](const std::string& text) -> std::optional<QNConfigurations> {
        try {
            return QNConfigurations::fromJson(platform::json::parse(text));
        } catch (const platform::json::DecodingError&) {
            return std::nullopt;
        }
    };
    // An empty MACOS list is a valid document, unlike a missing one, which is among the failures
    // below.
    EXPECT_EQ(decode(lines[0]), versions({}));
    // The extra field, the WINDOWS list and the other top-level key are ignored.
    EXPECT_EQ(decode(lines[1]), versions({{"14.4.1", "Sonoma", false, true}}));
    EXPECT_EQ(decode(lines[2]), versions({{"13.6.6", "Ventura", std::nullopt, false}}));
    for (std::size_t i = 3; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(decode(lines[i]), std::nullopt);
    }
}

// The basic-signals helper with the answers a test sets.
class FixedSignals : public velk::sdk::QuarnelBasicSignalsHelperProtocol {
public:
    velk::sdk::QuarnelScreenLockValue screenLockType() const override { return {}; }
    bool secureHardwarePresent() const override { return false; }
    std::optional<std::string> osVersion() const override { return "12.8.0"; }
    std::optional<std::string> manufacturer() const override { return std::nullopt; }
    std::string model() const override { return "x86_64"; }
    std::optional<std::string> teamIdentifier() const override { return std::nullopt; }
    std::optional<velk::sdk::QuarnelDiskEncryptionValue> diskEncryptionType() const override { return disk; }
    std::optional<std::string> displayName() const override { return name; }

    // Empty, as at the start, stands for a signal that cannot be read.
    std::optional<velk::sdk::QuarnelDiskEncryptionValue> disk;
    std::optional<std::string> name;
};

TEST(DeviceAttributeManagerTests, readsTheHelperAndReportsWhatItCannotRead) {
    using velk::sdk::QuarnelDiskEncryptionValue;
    auto ownSignals = std::make_unique<FixedSignals>();
    // Ownership moves to the manager below, so this pointer is valid only while the manager lives.
    // It lets the test change the answers after the move.
    FixedSignals* const signals = ownSignals.get();  // the manager's
    auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
    auto metrics = std::make_shared<testing::RecordingMetrics>();
    DeviceAttributeManager attributes(std::move(ownSignals), nullptr, logger, metrics);
    const Context context(ScenarioName::healthCheckUI, nullptr);

    // Only "none" counts as not encrypted; the other three values, including the one for the
    // system volume alone, count as encrypted.
    const struct {
        std::optional<QuarnelDiskEncryptionValue> value;
        std::optional<bool> encrypted;
    } cases[] = {{QuarnelDiskEncryptionValue::none, false},
                 {QuarnelDiskEncryptionValue::full, true},
                 {QuarnelDiskEncryptionValue::allInternal, true},
                 {QuarnelDiskEncryptionValue::systemVolume, true}};
    for (const auto& c : cases) {
        signals->disk = c.value;
        EXPECT_EQ(attributes.isDiskEncrypted(context), c.encrypted);
    }
    signals->name = "Office laptop";
    EXPECT_EQ(attributes.deviceName(context), "Office laptop");
    // Successful reads report nothing, so the two events found later come from the failed reads
    // alone.
    EXPECT_TRUE(metrics->events().empty());

    signals->disk.reset();
    signals->name.reset();
    EXPECT_EQ(attributes.isDiskEncrypted(context), std::nullopt);
    EXPECT_EQ(attributes.deviceName(context), std::nullopt);
    const auto events = metrics->events();
    // Stops the test on a wrong count before the events are indexed. They follow the order of the
    // calls: disk encryption first, then the name.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "deviceSignals");
    EXPECT_EQ(events[0].type, "error");
    EXPECT_EQ(events[0].properties, (EventProperties{{"status", "Failed to read Disk Encryption Status"}}));
    EXPECT_EQ(events[1].properties, (EventProperties{{"status", "Failed to read Device display name"}}));
    // The scenario comes from the context passed to the read, so the event tells which flow asked.
    EXPECT_EQ(events[0].contextProperties.at("scenario"), "healthCheckUI");
    const auto entries = logger->entries();
    // Each failed read is logged as well as sent to the metrics, which gives two entries for two
    // failures.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].eventName, "Device Signals");
    EXPECT_EQ(entries[1].message, "Failed to read Device display name");
}

}  // namespace
}  // namespace quarnel
