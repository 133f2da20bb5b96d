// The master key in a real Secret Service: gnome-keyring-daemon on a private session bus (dbus-run-session).
//
// The checks that need the bus run in worker processes inside the session: this binary started again with
// QUARNEL_KEYCHAIN_WORKER set, which does one step before main() and exits with its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "IntegrationTests/Support/SecretServiceSession.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Keychain.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;
using testing::genericPassword;

// "store": add an item with the automatic master-key location; "read": print the status of reading it.
int runWorker(const std::string& mode, const std::filesystem::path& database) {
    SqliteKeychainStoreOptions options;
    options.databasePath = database;
    auto keychain = testing::makeKeychain(makeSqliteKeychainStore(options));
    if (mode == "store") {
        KeychainQuery add = genericPassword("svc", "alice");
        add.valueData = bytesFromString("kept in the database, sealed by the Secret Service's key");
        return keychain->add(add) == errSecSuccess ? 0 : 1;
    }
    KeychainQuery query = genericPassword("svc", "alice");
    query.returnData = true;
    std::printf("%d", static_cast<int>(keychain->copyMatching(query)));
    return 0;
}

[[maybe_unused]] const int workerHook =
    runAsWorkerWhenAsked("QUARNEL_KEYCHAIN_WORKER", [](const std::string& mode, const std::string& database) {
        return runWorker(mode, database);
    });

TEST(KeychainSecretService, MasterKeyLivesInTheSecretService) {
    // A missing bus is a broken install (scripts/install-deps installs dbus and gnome-keyring), never a reason
    // to skip.
    ASSERT_TRUE(findProgram("dbus-run-session"))
        << "dbus-run-session is not installed; the Secret Service cannot be started for this test";
    TemporaryDirectory folder;
    const auto home = std::filesystem::canonical(folder.path());
    const auto database = home / "data" / "keychain.db";
    // A clean environment: the keyring lives in the temporary folder, never in the real home.
    const auto result = runInSecretServiceSession(
        home,
        "QUARNEL_KEYCHAIN_WORKER=store \"$BIN\" || exit 11\n"
        "echo location=$(sqlite3 \"$DB\" \"SELECT value FROM meta WHERE name = 'master_key_location'\")\n"
        "test -e \"$DB.key\" && echo keyfile=present || echo keyfile=absent\n"
        "secret-tool search application quarnel-keychain database \"$DB\"\n"
        "echo read=$(QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n"
        "echo nobus=$(env -u DBUS_SESSION_BUS_ADDRESS QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n"
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null\n"
        "echo locked=$(QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n",
        {"DB=" + database.string(), "QUARNEL_KEYCHAIN_WORKER_DB=" + database.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    EXPECT_EQ(valueAfter(result.output, "location"), "secret-service") << result.output;
    EXPECT_EQ(valueAfter(result.output, "keyfile"), "absent") << result.output;
    EXPECT_NE(result.output.find("label = Quarnel keychain master key"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("attribute.database = " + database.string()), std::string::npos) << result.output;
    EXPECT_EQ(valueAfter(result.output, "read"), std::to_string(errSecSuccess)) << result.output;
    EXPECT_EQ(valueAfter(result.output, "nobus"), std::to_string(errSecNotAvailable)) << result.output;
    EXPECT_EQ(valueAfter(result.output, "locked"), std::to_string(errSecInteractionNotAllowed)) << result.output;
}

}  // namespace
}  // namespace platform
