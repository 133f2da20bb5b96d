// The encrypted store over the keychain whose master key lives in a real Secret Service (gnome-keyring-daemon on
// a private session bus): a locked Secret Service at login fails a read and wipes nothing, and the key check
// tells it apart from damaged keys.
//
// The steps that need the bus run in worker processes inside the session: this binary started again with
// QUARNEL_STORE_WORKER set, which does one step before main() and prints its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Authenticator/Manager/Storage/AppKeyCheck.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Utils/Logger.h"
#include "IntegrationTests/Support/SecretServiceSession.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Keychain.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;

const char* statusName(AppKeyStatus status) {
    switch (status) {
        case AppKeyStatus::readable:
            return "readable";
        case AppKeyStatus::unavailable:
            return "unavailable";
        case AppKeyStatus::unwritable:
            return "unwritable";
        case AppKeyStatus::failed:
            return "failed";
        case AppKeyStatus::lost:
            return "lost";
    }
    return "?";
}

// "store": saves an encrypted record; "read": prints what reading it gives, then how many entries the suite holds;
// "keys": prints what the launch's reading of the record key pair finds.
int runWorker(const std::string& mode, const std::string& database) {
    platform::SqliteKeychainStoreOptions options;
    options.databasePath = database;
    auto keychain = std::make_shared<platform::Keychain>(
        platform::makeSqliteKeychainStore(options),
        std::vector<std::string>{UserDefaultsManager::kKeychainSharingGroupID, UserDefaultsManager::kAppGroupId});
    const auto recordKeyStore = [&] {
        return UserDefaultsManager::makeRecordKeyStore(keychain, Logger::shared(), MetricsCollector::shared());
    };
    UserDefaultsManager store(UserDefaultsManager::kAppGroupId, recordKeyStore(), nullptr, nullptr);
    if (mode == "keys") {
        std::printf("%s", statusName(checkAppKeys(*recordKeyStore())));
        return 0;
    }
    if (mode == "store") {
        store.save(platform::bytesFromString("record"), "00u1", true);
        return 0;
    }
    try {
        std::printf("%s", platform::stringFromBytes(store.data("00u1", false, false)).c_str());
    } catch (const velk::sdk::StorageError& error) {
        std::printf("%s", error.message().c_str());
    }
    std::printf("/%zu", store.keys("").size());
    return 0;
}

[[maybe_unused]] const int workerHook =
    runAsWorkerWhenAsked("QUARNEL_STORE_WORKER", [](const std::string& mode, const std::string& database) {
        const int status = runWorker(mode, database);
        std::fflush(stdout);  // the answer, before the worker's process ends
        return status;
    });

TEST(SecretServiceStore, LockedSecretServiceFailsTheReadAndWipesNothing) {
    ASSERT_TRUE(findProgram("dbus-run-session"))
        << "dbus-run-session is not installed; the Secret Service cannot be started for this test";
    TemporaryDirectory folder;
    const auto home = std::filesystem::canonical(folder.path());
    const auto database = home / "data" / "keychain.db";
    const auto result = runInSecretServiceSession(
        home,
        "QUARNEL_STORE_WORKER=store \"$BIN\" || exit 11\n"
        "echo location=$(sqlite3 \"$DB\" \"SELECT value FROM meta WHERE name = 'master_key_location'\")\n"
        "echo open=$(QUARNEL_STORE_WORKER=read \"$BIN\")\n"
        "echo keysOpen=$(QUARNEL_STORE_WORKER=keys \"$BIN\")\n"
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null\n"
        "echo shut=$(QUARNEL_STORE_WORKER=read \"$BIN\")\n"
        "echo keysShut=$(QUARNEL_STORE_WORKER=keys \"$BIN\")\n",
        {"XDG_CONFIG_HOME=" + (home / "config").string(), "DB=" + database.string(),
         "QUARNEL_STORE_WORKER_DB=" + database.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(valueAfter(result.output, "location"), "secret-service") << result.output;
    EXPECT_EQ(valueAfter(result.output, "open"), "record/1") << result.output;
    EXPECT_EQ(valueAfter(result.output, "shut"), "Failed to decrypt data/1") << result.output;
    // A locked Secret Service is no damage to the keys: the launch and the first screen wait for it.
    EXPECT_EQ(valueAfter(result.output, "keysOpen"), "readable") << result.output;
    EXPECT_EQ(valueAfter(result.output, "keysShut"), "unavailable") << result.output;
}

}  // namespace
}  // namespace quarnel
