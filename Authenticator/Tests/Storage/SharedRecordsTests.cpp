// What lives beside the records in the shared suite: the trace identifier, the device SDK's entries and the
// legacy settings record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "Authenticator/Manager/Network/ApplicationUserAgent.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Manager/Storage/VelkDevicesSDKStorageManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkUserDefaultsConfig.h"
#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/AppMetadata.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using platform::bytesFromString;
using velk::logger::VelkLoggerLogLevel;

// Puts values into a private suite through the storage classes, then checks them by a second
// route: the raw stored bytes, a Python reader, child processes or the recorded log. Each test has
// its own home and an in-memory keychain, but the trace identifier is also cached for the whole
// process, so clearing that cache stands for the start of a new process. The migration tests reuse
// the same fixture and add a configuration collection; constructing a settings manager over that
// collection is what runs the migration.
const std::regex kUpperCaseUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

class SharedRecordsTest : public ::testing::Test {
protected:
    // The cache belongs to the process and would carry one test's identifier into the next, whose
    // home is new. Clearing it on both sides also covers a test that ended early on a failed
    // ASSERT.
    SharedRecordsTest() { TraceId::clearProcessCache(); }
    ~SharedRecordsTest() override { TraceId::clearProcessCache(); }

    // Every call builds a new object, so when two calls agree the identifier came from the process
    // cache or the store, not from the object.
    TraceId traceId() { return TraceId(store_, fixture_.logger_); }

    // Must stay above store_: members are initialised in declaration order and store_ is made from
    // the fixture. Destruction runs the other way, so this reference to the store is given up
    // before the private home goes.
    StoreFixture fixture_;
    std::shared_ptr<UserDefaultsManager> store_ = fixture_.store();
};

// Python's plistlib reads the suite as the application writes it: encrypted values are data without their
// plaintext, the trace identifier plain UTF-8.
TEST_F(SharedRecordsTest, PythonReadsTheSuite) {
    // The name is a marker: the script below fails if the bytes "Ada" turn up in the stored
    // record.
    store_->save(bytesFromString(R"({"name":"Ada Lovelace"})"), "00u1", true);
    const std::string id = traceId().getTraceId();
    EXPECT_TRUE(std::regex_match(id, kUpperCaseUuid)) << id;

    // Each failed assert ends Python with a non-zero status, and merging the error output puts its
    // traceback into the failure message. The plaintext is only 23 bytes long, so the length check
    // cannot be met by a record stored as it was given. The script writes the identifier without a
    // newline because the whole output is compared with it.
    const auto result = quarnel::testsupport::runCommand(
        {VELK_PYTHON, "-c",
         "import plistlib, sys\n"
         "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
         "r = d['00u1']\n"
         "assert isinstance(r, bytes) and b'Ada' not in r and len(r) > 65, r\n"
         "assert isinstance(d['traceId'], bytes)\n"
         "sys.stdout.write(d['traceId'].decode('utf-8'))\n",
         fixture_.suiteFile().string()},
        quarnel::testsupport::ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    EXPECT_EQ(result.output, id);
}

TEST_F(SharedRecordsTest, TraceIdIsReadOnceAndOutlivesAWipe) {
    const std::string first = traceId().getTraceId();
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::info, "TraceId", "Generating new TraceId:" + first));
    (void)store_->cleanupUserDefaults();
    // The wipe has emptied the store, so the first identifier can only come from the process cache
    // here.
    EXPECT_EQ(traceId().getTraceId(), first) << "this process keeps its identifier";
    TraceId::clearProcessCache();  // the next process
    const std::string next = traceId().getTraceId();
    EXPECT_NE(next, first);
    // With true as its second argument data() returns the stored bytes without decrypting them.
    // Equality therefore also shows that the new identifier was written back, and written
    // unencrypted.
    EXPECT_EQ(store_->data(TraceId::kKey, true, false), bytesFromString(next));
}

// Processes that start together on a new installation (the application and Gatewick) each find no identifier: one
// of them stores its new one, and every process reports that one.
TEST_F(SharedRecordsTest, ProcessesStartingTogetherShareOneTraceId) {
    constexpr int kProcesses = 4;
    // Each round wipes the suite first, so the children race for an absent identifier three times,
    // not just once.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        (void)store_->cleanupUserDefaults();
        std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
        for (int child = 0; child < kProcesses; ++child) {
            // The child leaves through _exit, which runs no destructors, so it cannot tear down
            // the home that the parent and the other children still use. Its exit status is 0 only
            // if its report was recorded.
            children.push_back(std::make_unique<testsupport::ChildProcess>([this, child] {
                // Makes the child ask the store, whatever the process it came from had cached.
                TraceId::clearProcessCache();
                const std::string reported = traceId().getTraceId();
                // Each child writes under a key of its own, reported-0 to reported-3, so no report
                // can overwrite another and hide a differing identifier.
                const auto recorded = store_->initializeUserDefaults()->setObject(
                    platform::Value(reported), "reported-" + std::to_string(child));
                ::_exit(recorded ? 0 : 1);
            }));
        }
        // One deadline serves all the children, so the whole wait is bounded by 60 seconds, not 60
        // for each child.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Stops at the first child that failed, since the comparisons below need every report to
        // be in the suite. Reading the stored identifier only after all have ended means no child
        // can still replace it.
        for (auto& child : children) ASSERT_EQ(child->waitUntil(deadline), 0);
        const std::string stored = platform::stringFromBytes(store_->data(TraceId::kKey, true, false));
        EXPECT_TRUE(std::regex_match(stored, kUpperCaseUuid)) << stored;
        for (int child = 0; child < kProcesses; ++child) {
            EXPECT_EQ(store_->initializeUserDefaults()->stringForKey("reported-" + std::to_string(child)), stored)
                << child;
        }
    }
}

// Run by the test below in a process of its own, where nothing has asked for the User-Agent yet.
TEST_F(SharedRecordsTest, DISABLED_ApplicationUserAgentInAFreshProcess) {
    // The first request in this process fixes the text. The expected string is put together
    // afterwards, so the identifier used here has to be the one the application group goes on
    // answering.
    const std::string userAgent = applicationUserAgent();
    EXPECT_EQ(userAgent, velk::sdk::VelkDeviceUserAgent::sdkUserAgent() + " Mac OS X (traceId: " +
                             TraceId::overApplicationGroup(Logger::shared())->getTraceId() + ")");

    // With the cache cleared and another identifier generated, an unchanged answer shows that the
    // finished text is kept, and not put together again on each call.
    TraceId::clearProcessCache();
    const std::string newId = TraceId::overApplicationGroup(Logger::shared())->generateNewTraceId();
    EXPECT_EQ(applicationUserAgent(), userAgent);
    EXPECT_EQ(userAgent.find(newId), std::string::npos);
}

// The application's User-Agent carries the installation's trace identifier of the moment it is first asked for,
// and keeps that text for the life of the process. This process may have asked already, in another suite and
// another home, so a fresh one shows it.
TEST_F(SharedRecordsTest, ApplicationUserAgentCarriesTheTraceIdOnce) {
    // The string has to match the suite and test names above, prefix included, and the compiler
    // does not check it, so a rename must be repeated here. A gtest run whose filter matches
    // nothing still exits with 0 by default, so the exit status alone would not prove that the
    // test ran.
    const auto result =
        quarnel::testsupport::runTestInFreshProcess("SharedRecordsTest.DISABLED_ApplicationUserAgentInAFreshProcess");
    EXPECT_TRUE(quarnel::testsupport::ranAndPassed(result)) << result.output;
}

TEST_F(SharedRecordsTest, StoredTraceIdValues) {
    struct Case {
        const char* name;
        std::string stored;
        std::optional<std::string> expected;  // none: a new identifier
        bool logsEmpty;
    };
    // The byte FF never occurs in valid UTF-8 and comes back as EF BF BD, the replacement
    // character, so five stored bytes become seven. A stored value is thus kept even when it does
    // not look like a UUID; only the empty one is replaced. The literals are split before "cd"
    // because c and d are hex digits and would otherwise be read as part of the escape.
    for (const auto& c : {Case{"kept", "4F6C7E1A-0000-4000-8000-00000000ABCD", "4F6C7E1A-0000-4000-8000-00000000ABCD", false},
                          Case{"repaired", "ab\xff" "cd", "ab\xEF\xBF\xBD" "cd", false},
                          Case{"empty", "", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        // Without this the second case would get the first one's identifier from the cache and
        // never look at the store.
        TraceId::clearProcessCache();
        fixture_.logger_->clear();
        store_->save(bytesFromString(c.stored), TraceId::kKey, false);
        const std::string id = traceId().getTraceId();
        if (c.expected) {
            EXPECT_EQ(id, *c.expected);
            // A repaired value counts as usable: no error is logged for it, unlike for the empty
            // one.
            EXPECT_FALSE(fixture_.logger_->contains(VelkLoggerLogLevel::error, "TraceId"));
        } else {
            EXPECT_TRUE(std::regex_match(id, kUpperCaseUuid)) << id;
            // The new identifier has taken the place of the empty value, so the next process will
            // not generate yet another.
            EXPECT_EQ(store_->data(TraceId::kKey, true, false), bytesFromString(id));
        }
        EXPECT_EQ(fixture_.logger_->contains(VelkLoggerLogLevel::error, "TraceId", "TraceId from storage is empty"),
                  c.logsEmpty);
    }
}

// The device SDK's own key-value store over the adapter: an enrollment goes in as ciphertext and comes back.
TEST_F(SharedRecordsTest, DeviceSdkKeepsItsEnrollmentsEncrypted) {
    // The SDK's crypto objects below are given no keychain, so the fixture's is installed as the
    // standard one. Declared first, it is destroyed last and stays in place until the other locals
    // are gone.
    platform::ScopedStandardKeychain installed(fixture_.keychain_);
    auto adapter = std::make_shared<VelkDevicesSDKStorageManager>(store_);
    EXPECT_EQ(adapter->underlyingStorageDescription(), "VelkDevicesSDKStorageManager");
    EXPECT_FALSE(adapter->sharedAccessId());
    // The adapter answers a missing key with nothing, although the store beneath it throws
    // itemNotFound; removing such a key is no error either.
    EXPECT_FALSE(adapter->data("never written"));
    EXPECT_NO_THROW(adapter->removeData("never written"));

    auto crypto = std::make_shared<velk::sdk::VelkCryptoManager>("", std::make_shared<velk::sdk::SecKeyHelper>(),
                                                                 fixture_.logger_);
    auto config = std::make_shared<velk::sdk::ApplicationConfig>("Quarnel", "1.0",
                                                                 platform::AppMetadata::applicationGroup());
    // Entries go from this store through the adapter into the suite behind store_, which is why
    // the raw check further down can read them there.
    auto sdkStore = std::make_shared<velk::sdk::VelkKeyValueStorageManager>(adapter, crypto, nullptr, config,
                                                                            fixture_.logger_);
    // An enroll run stores the org's device enrollment and policy first.
    sdkStore->storeAuthenticatorPolicy(
        std::make_shared<velk::sdk::AuthenticatorPolicy>(velk::sdk::AuthenticatorMetaDataModel::fromJson(
            nlohmann::json::parse(R"({"id": "aut-o1", "key": "velk_verify", "type": "app", "status": "ACTIVE",
                "name": "Velk Verify", "settings": {"userVerification": "REQUIRED", "oauthClientId": "client-1"},
                "_links": {"enroll": {"href": "https://o1.example.com/idp/authenticators"}},
                "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"}]}})"))),
        "o1");
    // The ids o1 and device-o1 come back in the enrollment stored next and tie the entries
    // together.
    sdkStore->storeDeviceEnrollment(velk::sdk::VelkDeviceEnrollment("device-o1", platform::Url::parse("https://o1.example.com"),
                                                                   std::string("o1"), "instance-o1", "client-instance-o1"),
                                    "o1");
    sdkStore->storeEnrollment(std::make_shared<velk::sdk::AuthenticatorEnrollment>(
        velk::sdk::Organization{"o1", *platform::Url::parse("https://o1.example.com")},
        velk::sdk::User{"u1", "Ada Lovelace"}, "e1", "device-o1", std::nullopt, platform::Date(1000),
        velk::sdk::AuthenticatorEnrollment::Factors{}, crypto, nullptr, sdkStore, config, fixture_.logger_));

    const auto read = sdkStore->enrollmentById("e1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->user().name, "Ada Lovelace");
    const auto keys = adapter->keys("");
    // Without any keys the loop below would check nothing and pass, and keys.front() would be
    // undefined.
    ASSERT_FALSE(keys.empty());
    for (const auto& key : keys) {
        // Reads past the SDK's decryption to the bytes in the suite. The user's name comes from
        // the enrollment and the host from all three stored objects, so the search does not depend
        // on one kind of entry.
        const auto stored = platform::stringFromBytes(store_->data(key, true, false));
        EXPECT_EQ(stored.find("Ada"), std::string::npos) << key;
        EXPECT_EQ(stored.find("o1.example.com"), std::string::npos) << key;
    }
    adapter->removeData(keys.front());
    EXPECT_FALSE(adapter->data(keys.front()));
}

class SettingsMigrationTest : public SharedRecordsTest {
protected:
    // A collection without a source cannot take the settings, so the source goes in before any
    // manager is made.
    SettingsMigrationTest() {
        (void)collection_->pushConfigToLowestPriorityWithConfig(source_);
    }

    // The constructor of the manager performs the migration, so the record and the collection must
    // be ready before this is called.
    std::shared_ptr<SettingsStorageManager> makeManager() {
        return std::make_shared<SettingsStorageManager>(collection_, store_, fixture_.logger_, fixture_.metrics_);
    }

    std::shared_ptr<velk::config::VelkConfigCollection> collection_ = velk::config::VelkConfigCollection::create();
    // The tests pass this source's name to setString and setBool, so the two spellings must agree.
    // The base class is constructed first, so the private home already exists when standard() is
    // called.
    std::shared_ptr<velk::config::VelkUserDefaultsConfig> source_ = std::make_shared<velk::config::VelkUserDefaultsConfig>(
        "user-defaults-config", platform::UserDefaults::standard(), "com.velk.userDefaultConfig");
};

TEST_F(SettingsMigrationTest, LegacyRecords) {
    struct Case {
        const char* name;
        std::optional<std::string> record;  // none: nothing stored
        bool encrypted;
        std::string appearance;          // after the migration ("" = not set)
        std::optional<bool> reporting;   // after the migration
        bool recordRemains;
        const char* logLine;
    };
    // Only the upper-case spelling is taken: "DARK" is migrated, while "dark" leaves the
    // appearance unset and its record is removed all the same. A missing toggle ends as false. The
    // record stays only when it could not be read.
    const std::vector<Case> cases = {
        {"full record", R"({"version": 1, "appearance": "DARK", "reportingToggle": true})", true, "DARK", true, false,
         "Migrating settings to config storage"},
        {"no toggle", R"({"version": 1, "appearance": "LIGHT"})", true, "LIGHT", false, false,
         "Migrating settings to config storage"},
        {"lower-case appearance", R"({"version": 1, "appearance": "dark"})", true, "", false, false,
         "Found encrypted settings of unexpected format"},
        {"no record", std::nullopt, true, "", false, false,
         "Unable to find legacy settings to migrate in user defaults"},
        // Cannot be decrypted: nothing is wiped, the record stays.
        {"not encrypted", R"({"version": 1, "appearance": "DARK"})", false, "", false, true,
         "Migration failed to read data from user defaults: "},
    };
    // A bystander that a wipe would take along. Saving it encrypted also makes the key pair, so
    // the unencrypted record below fails on its content and not for want of a key.
    store_->save(bytesFromString("kept"), "00u1", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_.logger_->clear();
        // The collection is shared by all the cases, so without this reset the DARK of the first
        // would still be there in the later ones.
        ASSERT_TRUE(collection_->setString(SettingsStorageManager::kAppearanceKey, "user-defaults-config", ""));
        ASSERT_TRUE(collection_->setBool(SettingsStorageManager::kReportingEnabledKey, "user-defaults-config", false));
        if (c.record) store_->save(bytesFromString(*c.record), "settings", c.encrypted);

        // The returned manager is dropped at once, since its constructor has already done the work
        // under test.
        makeManager();
        EXPECT_EQ(collection_->string(SettingsStorageManager::kAppearanceKey, ""), c.appearance);
        EXPECT_EQ(collection_->boolValue(SettingsStorageManager::kReportingEnabledKey, false), c.reporting.value_or(false));
        EXPECT_EQ(store_->keys("settings").size(), c.recordRemains ? 1u : 0u);
        bool found = false;
        for (const auto& entry : fixture_.logger_->entries()) {
            // Compares only the beginning, because the line about a failed read carries further
            // text after its colon.
            if (entry.message && entry.message->starts_with(c.logLine)) found = true;
        }
        EXPECT_TRUE(found) << c.logLine;
        EXPECT_EQ(store_->data("00u1", false, false), bytesFromString("kept")) << "no wipe";
        (void)store_->initializeUserDefaults()->removeObjectForKey("settings");
    }
}

// Before the configuration store has its sources, the move fails and the record waits for the next start.
TEST_F(SettingsMigrationTest, RecordStaysWhenTheStoreCannotTakeIt) {
    store_->save(bytesFromString(R"({"version": 1, "appearance": "DARK", "reportingToggle": true})"), "settings", true);
    // This collection is new and has no source pushed to it, unlike collection_, so the migration
    // in the constructor has nowhere to write.
    SettingsStorageManager early(velk::config::VelkConfigCollection::create(), store_, fixture_.logger_,
                                 fixture_.metrics_);
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::error, "Storage Management",
                                           "Failed to migrate settings to config storage"));
    EXPECT_EQ(store_->keys("settings").size(), 1u);

    early.storeReportingToggle(true);  // usage events follow at once, though the store cannot keep it
    EXPECT_TRUE(fixture_.metrics_->metricsReportingEnabled());
    early.storeReportingToggle(false);
    EXPECT_FALSE(fixture_.metrics_->metricsReportingEnabled());
    EXPECT_TRUE(fixture_.logger_->contains(VelkLoggerLogLevel::error, "Storage Management",
                                           "Failed to store reporting toggle setting to local storage"));
    // The constructor first moves DARK and true out of the waiting record, then storeAppearance
    // replaces DARK with LIGHT. The toggle read below is true although the early manager was last
    // told false, so it can only come from the record.
    makeManager()->storeAppearance(Appearance::LIGHT);  // the record moves now
    EXPECT_EQ(collection_->string(SettingsStorageManager::kAppearanceKey, ""), "LIGHT");
    EXPECT_TRUE(collection_->boolValue(SettingsStorageManager::kReportingEnabledKey, false));
    EXPECT_TRUE(store_->keys("settings").empty());
}

}  // namespace
}  // namespace quarnel
