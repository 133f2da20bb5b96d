/*
 * Runs RemoteConfigClient against a Python HTTPS peer, and RemoteConfigManager over either that
 * client or a scripted one. The client tests share one certificate authority and peer, while each
 * test has its own session, cache folder and manual clock. A document is first fetched and then
 * activated; only activation makes its values visible, and a later client with the same cache file
 * starts with them. Completions come through callbacks, so the client tests wait on an
 * AwaitedOutcome and the manager tests wait for a log entry.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Authenticator/Manager/Config/RemoteConfigClient.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "ConfigStore/Testing/ScriptedRemoteConfig.h"
#include "ConfigStore/VelkConfigError.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestCertificateAuthority.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
using quarnel::testing::WaitingLogger;
using velk::config::RemoteConfigFetchAndActivateStatus;
using velk::config::RemoteConfigFetchStatus;
using velk::config::RemoteConfigSource;
using velk::config::testing::ScriptedRemoteConfig;
using velk::logger::VelkLoggerLogLevel;
namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);

// The outcome of one call, waited for with a bound.
template <typename... Values>
class AwaitedOutcome {
public:
    // The callback shares ownership of the promise, so a completion that arrives after the test
    // has stopped waiting still finds a promise to set. It can complete only once, since a second
    // set_value throws.
    auto callback() {
        return [promise = promise_](Values... values) { promise->set_value(std::make_tuple(values...)); };
    }
    // Can be called once per object, because a promise gives out its future a single time. If
    // nothing arrives within kWait it throws, which fails the test instead of letting it hang.
    std::tuple<Values...> get() {
        auto future = promise_->get_future();
        if (future.wait_for(kWait) != std::future_status::ready) throw std::runtime_error("no completion");
        return future.get();
    }

private:
    std::shared_ptr<std::promise<std::tuple<Values...>>> promise_ =
        std::make_shared<std::promise<std::tuple<Values...>>>();
};

using FetchOutcome = AwaitedOutcome<RemoteConfigFetchStatus, std::optional<platform::Error>>;
using FetchAndActivateOutcome = AwaitedOutcome<RemoteConfigFetchAndActivateStatus, std::optional<platform::Error>>;

class RemoteConfigClientTest : public ::testing::Test {
protected:
    // The authority, the trust in it (for sessions made from here on) and the peer, made by the first test.
    struct TlsPeer {
        // Members are destroyed in reverse order, so the peer goes first and the folder with its
        // certificate and key files last.
        TemporaryDirectory folder{"quarnel-remote-config"};
        std::unique_ptr<ScopedEnvironment> trustedAuthority;
        std::unique_ptr<PeerProcess> peer;

        static std::unique_ptr<TlsPeer> start() {
            auto made = std::make_unique<TlsPeer>();
            const TestCertificateAuthority authority(made->folder.path(), "Remote Config Test CA",
                                                     TestCertificateAuthority::KeyType::p256);
            const auto server = authority.issue("server", "IP:127.0.0.1,DNS:localhost");
            made->trustedAuthority =
                std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", authority.certificate().string());
            made->peer = startPythonPeer(testDataPath("remote_config_peer.py"),
                                         {server.certificate.string(), server.privateKey.string()});
            return made;
        }
    };

    // Lets the peer and the changed SSL_CERT_FILE go when this suite ends; a static would
    // otherwise keep both until the process exits, with other suites running under the test's
    // trust setting.
    static void TearDownTestSuite() { tls_.reset(); }

    void SetUp() override {
        // Using tls_ first matters: it starts the peer and puts the authority into the
        // environment, and a session created before that would not trust the peer.
        port_ = tls_->peer->port();
        session_ = platform::HttpSession::create();
    }

    // Clients made within one test share the cache file, the session and the clock, so a second
    // client stands for a restart of the application.
    std::shared_ptr<RemoteConfigClient> makeClient(const std::string& path) {
        return std::make_shared<RemoteConfigClient>(
            platform::Url::parse("https://127.0.0.1:" + std::to_string(port_) + path), cacheFile(), session_, clock_);
    }
    fs::path cacheFile() const { return cacheFolder_.path() / "remote-config.json"; }

    // A key without an active value reads as an empty string, which is how the first test sees
    // that a fetch alone activates nothing.
    static std::string value(const RemoteConfigClient& client, const std::string& key) {
        return client.configValueForKey(key)->data();
    }

    static inline SuiteResource<TlsPeer> tls_{&TlsPeer::start};

    int port_ = 0;
    TemporaryDirectory cacheFolder_{"quarnel-remote-cache"};
    std::shared_ptr<platform::HttpSession> session_;
    ManualClock clock_{platform::Date(1'700'000'000.0)};
};

TEST_F(RemoteConfigClientTest, FetchActivateAndCache) {
    auto client = makeClient("/config.json");
    EXPECT_TRUE(client->allKeysFromSource(RemoteConfigSource::remote).empty());

    FetchOutcome fetched;
    // With an expiration of 0 seconds no earlier result counts as fresh, so the call has to go to
    // the service.
    client->fetchWithExpirationDuration(0, fetched.callback());
    EXPECT_EQ(std::get<0>(fetched.get()), RemoteConfigFetchStatus::success);
    // Fetched, not yet active.
    EXPECT_EQ(value(*client, "unmanaged_checks_enabled"), "");

    AwaitedOutcome<bool, std::optional<platform::Error>> activated;
    client->activate(activated.callback());
    EXPECT_TRUE(std::get<0>(activated.get()));
    EXPECT_EQ(client->allKeysFromSource(RemoteConfigSource::remote),
              (std::vector<std::string>{"key_corruption_remediation_enabled", "label", "nested", "served",
                                        "unmanaged_checks_enabled"}));
    EXPECT_FALSE(client->configValueForKey("unmanaged_checks_enabled")->boolValue());
    EXPECT_TRUE(client->configValueForKey("key_corruption_remediation_enabled")->boolValue());
    EXPECT_EQ(value(*client, "label"), "velk/app");
    // A nested object or list is handed out as compact JSON text.
    EXPECT_EQ(value(*client, "nested"), R"({"a":[1,"b"]})");
    EXPECT_TRUE(client->allKeysFromSource(RemoteConfigSource::defaultValue).empty());

    // The cache is private and makes the values active at the next start, without a fetch.
    EXPECT_EQ(fs::status(cacheFile()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    const auto restarted = makeClient("/config.json");
    EXPECT_EQ(value(*restarted, "label"), "velk/app");
    // The peer raises "served" by one for each document it hands out, so an equal value shows that
    // the second client took its values from the cache file and not from a new download.
    EXPECT_EQ(value(*restarted, "served"), value(*client, "served"));
}

TEST_F(RemoteConfigClientTest, MinimumFetchIntervalIsHonoured) {
    auto client = makeClient("/config.json");
    client->setConfigSettings({100});

    FetchAndActivateOutcome first;
    client->fetchAndActivate(first.callback());
    EXPECT_EQ(std::get<0>(first.get()), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    const auto served = value(*client, "served");

    // The interval is 100 seconds. At 99 the earlier fetch still counts and its data is used; one
    // second later the age is exactly 100 and the client fetches again, so the limit itself
    // already allows a fetch.
    clock_.advance(99);
    FetchAndActivateOutcome second;
    client->fetchAndActivate(second.callback());
    EXPECT_EQ(std::get<0>(second.get()), RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData);
    EXPECT_EQ(value(*client, "served"), served);

    clock_.advance(1);
    FetchAndActivateOutcome third;
    client->fetchAndActivate(third.callback());
    EXPECT_EQ(std::get<0>(third.get()), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);
    // The peer is shared by the suite, so only the difference is known. An increase of 1 and not 2
    // shows that the second call never reached it.
    EXPECT_EQ(value(*client, "served"), std::to_string(std::stoi(served) + 1));
}

TEST_F(RemoteConfigClientTest, FailuresKeepTheLastGoodValues) {
    struct Case {
        std::string path;
        std::int64_t code;
    };
    const std::vector<Case> cases{
        {"/broken", RemoteConfigClient::badStatus},
        {"/list", RemoteConfigClient::invalidDocument},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        // A good document first, cached; then the failing address with the same cache.
        FetchAndActivateOutcome good;
        auto goodClient = makeClient("/config.json");
        // An interval of 0 makes both clients go to the service, although the clock stands still
        // throughout this test.
        goodClient->setConfigSettings({0});
        goodClient->fetchAndActivate(good.callback());
        ASSERT_EQ(std::get<0>(good.get()), RemoteConfigFetchAndActivateStatus::successFetchedFromRemote);

        // Starts with the good values from the shared cache file, so the label checked at the end
        // can only survive if the failed fetch leaves them alone.
        auto client = makeClient(path);
        client->setConfigSettings({0});
        FetchAndActivateOutcome failed;
        client->fetchAndActivate(failed.callback());
        const auto [status, error] = failed.get();
        EXPECT_EQ(status, RemoteConfigFetchAndActivateStatus::error);
        // Stops the test here when there is no error, because the next lines dereference it.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain(), RemoteConfigClient::kErrorDomain);
        EXPECT_EQ(error->code(), code);
        EXPECT_EQ(value(*client, "label"), "velk/app");
    }
}

TEST_F(RemoteConfigClientTest, UntrustedOrUnconfiguredServiceFails) {
    // Not configured: every fetch fails and there are no values.
    auto unconfigured = std::make_shared<RemoteConfigClient>(std::nullopt, std::nullopt, session_, clock_);
    FetchAndActivateOutcome outcome;
    unconfigured->fetchAndActivate(outcome.callback());
    const auto [status, error] = outcome.get();
    EXPECT_EQ(status, RemoteConfigFetchAndActivateStatus::error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), RemoteConfigClient::notConfigured);
    EXPECT_TRUE(unconfigured->allKeysFromSource(RemoteConfigSource::remote).empty());

    // A session that does not trust the test's authority refuses the peer.
    std::shared_ptr<platform::HttpSession> untrusting;
    {
        // The variable is changed only while the session is created. The later refusal shows that
        // a session settles its trust at creation, so restoring the suite's setting at the end of
        // the block does not make this one accept the peer.
        const ScopedEnvironment systemTrust("SSL_CERT_FILE", std::nullopt);
        untrusting = platform::HttpSession::create();
    }
    auto client = std::make_shared<RemoteConfigClient>(
        platform::Url::parse("https://127.0.0.1:" + std::to_string(port_) + "/config.json"), std::nullopt, untrusting,
        clock_);
    FetchOutcome refused;
    client->fetchWithExpirationDuration(0, refused.callback());
    EXPECT_EQ(std::get<0>(refused.get()), RemoteConfigFetchStatus::failure);
}

// The manager over the real client and the Python service.
TEST_F(RemoteConfigClientTest, ManagerRefreshesTheStoreFromTheService) {
    // Made before UserDefaults::standard() is called, so that the value written further down goes
    // to a folder of this test and not to the user's real settings.
    const PrivateXdgHome home;
    auto log = std::make_shared<WaitingLogger>();
    RemoteConfigManager manager(makeClient("/config.json"), platform::UserDefaults::standard(), log);
    manager.setup();
    const auto& store = manager.configCollection();
    // The second argument is the default. Nothing has been fetched yet, so it comes back
    // unchanged.
    EXPECT_TRUE(store->boolValue("unmanaged_checks_enabled", true));

    manager.performUpdateAllConfigs(true);
    ASSERT_TRUE(log->waitFor("Remote Config", "All configs update finished"));
    // Here and in the next line the default is the opposite of the expected value, so a key that
    // did not arrive would fail the check.
    EXPECT_FALSE(store->boolValue("unmanaged_checks_enabled", true));
    EXPECT_TRUE(store->boolValue("key_corruption_remediation_enabled", false));
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::info, "Remote Config",
                              std::string("Config updated, Name: velk-app-remote-config")));

    // A user-defaults value hides the remote one.
    ASSERT_TRUE(store->setBool("unmanaged_checks_enabled", RemoteConfigManager::kUserDefaultsConfigName, true));
    // Both the remote value and the default are false, so only the user-defaults entry can give
    // true.
    EXPECT_TRUE(store->boolValue("unmanaged_checks_enabled", false));

    manager.syncRemoteConfig(false);
    // A sync of the remote source alone logs under the event name "Config updated", whereas the
    // update of all sources uses "Remote Config", so the entries from the earlier update cannot
    // satisfy this wait.
    ASSERT_TRUE(log->waitFor("Config updated", "Name: velk-app-remote-config"));
    EXPECT_TRUE(
        log->contains(VelkLoggerLogLevel::info, "Start RemoteConfig update", std::string("Discard cache: false")));
}

TEST(RemoteConfigManagerTest, SetupAddsEachSourceOnce) {
    const PrivateXdgHome home;
    auto log = std::make_shared<WaitingLogger>();
    RemoteConfigManager manager(std::make_shared<ScriptedRemoteConfig>(), platform::UserDefaults::standard(), log);
    EXPECT_TRUE(manager.configCollection()->isEmpty());
    manager.setup();
    // The second call must add nothing; the list of messages below, with one entry per source,
    // would show a repeat.
    manager.setup();
    // Writes reach the user-defaults source; the remote one is read-only.
    EXPECT_TRUE(manager.configCollection()->setBool("k", RemoteConfigManager::kUserDefaultsConfigName, true));
    EXPECT_THROW(manager.configCollection()->setBool("k", RemoteConfigManager::kRemoteConfigName, true),
                 velk::config::VelkConfigError);
    std::vector<std::string> messages;
    for (const auto& entry : log->entries()) messages.push_back(entry.message.value_or(""));
    EXPECT_EQ(messages, (std::vector<std::string>{"UserDefaults config added successfully",
                                                  "RemoteConfig config added successfully"}));
    EXPECT_EQ(std::string(RemoteConfigManager::kRemoteConfigName).size(), 22u);
}

TEST(RemoteConfigManagerTest, UpdateOfAllSourcesIsLoggedPerSource) {
    const PrivateXdgHome home;
    auto log = std::make_shared<WaitingLogger>();
    auto remote = std::make_shared<ScriptedRemoteConfig>();
    remote->setRemoteValues({{"unmanaged_checks_enabled", "false"}});
    RemoteConfigManager manager(remote, platform::UserDefaults::standard(), log);
    manager.setup();
    // Drops the two messages of setup, so that the count below covers the update alone.
    log->clear();

    manager.performUpdateAllConfigs(true);
    ASSERT_TRUE(log->waitFor("Remote Config", "All configs update finished"));
    // One line per source that can download, in the order they finish, between the first and the last.
    std::vector<std::string> messages;
    for (const auto& entry : log->entries()) messages.push_back(entry.message.value_or(""));
    // Four entries are the start, one for each of the two sources and the end. The check also
    // protects the access to messages[1] and messages[2].
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages.front(), "Start updating all configs, discard cache: true");
    EXPECT_EQ(messages.back(), "All configs update finished");
    EXPECT_EQ((std::set<std::string>{messages[1], messages[2]}),
              (std::set<std::string>{"Config updated, Name: user-defaults-config",
                                     "Config updated, Name: velk-app-remote-config"}));
    // The default is true, so false can only come from the scripted remote value.
    EXPECT_FALSE(manager.configCollection()->boolValue("unmanaged_checks_enabled", true));

    // A failing download is logged with its source's name.
    log->clear();
    // The log has just been cleared and only the next fetch is set to fail, so the awaited entry
    // belongs to the sync that follows.
    remote->failNextFetch(platform::Error("Test", 7, "offline"));
    manager.syncRemoteConfig(true);
    ASSERT_TRUE(log->waitFor("Config update failure", "Name: velk-app-remote-config, Error message: "));
}

}  // namespace
}  // namespace quarnel
