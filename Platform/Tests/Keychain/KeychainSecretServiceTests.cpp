// The master key in a real Secret Service: gnome-keyring-daemon on a private session bus (dbus-run-session).
//
// The checks that need the bus run in worker processes inside the session: this binary started again with
// QUARNEL_KEYCHAIN_WORKER set, which does one step before main() and exits with its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "IntegrationTests/Support/SecretServiceSession.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "Platform/SecretServiceSession.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;
using testing::genericPassword;

// Whether this process has loaded libsecret, the client that can prompt: the key is read and stored without it.
const char* libsecretLoaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libsecret-1.so") != std::string::npos) return "loaded";
    }
    return "absent";
}

// Item after item stored and read back through sessions of their own, each with a new key exchange: a secret that
// a session's key garbles (its shared secret's leading zeros, say) shows as a difference within a few hundred
// exchanges. Prints the last value, for libsecret to read.
int storeAndReadThroughSessions() {
    const SecretServiceSession::Attributes attributes{{"application", "quarnel-probe"}};
    std::string value;
    for (int round = 0; round < 400; ++round) {
        value = encoding::base64Encode(randomBytes(32));
        SecretServiceSession::Failure failure;
        {
            auto writer = SecretServiceSession::open(failure);
            if (!writer || !writer->createItem("/org/freedesktop/secrets/aliases/default", "probe", attributes,
                                               SecretBytes(bytesFromString(value)), "text/plain", failure)) {
                std::fprintf(stderr, "round %d: not stored: %s\n", round, failure.reason.c_str());
                return 1;
            }
        }  // one session at a time
        auto reader = SecretServiceSession::open(failure);
        const auto items = reader ? reader->search(attributes, failure) : std::nullopt;
        const auto secret = items && items->unlocked.size() == 1 ? reader->secret(items->unlocked.front(), failure)
                                                                 : std::nullopt;
        if (!secret || std::string(secret->data(), secret->data() + secret->size()) != value) {
            std::fprintf(stderr, "round %d: not read back: %s\n", round, failure.reason.c_str());
            return 1;
        }
    }
    std::printf("%s", value.c_str());
    return 0;
}

// "store": add an item with the automatic master-key location, then print whether libsecret was loaded; "read":
// print the status of reading it; "read-client": the same, then whether libsecret was loaded; "sessions": see
// storeAndReadThroughSessions.
int runWorker(const std::string& mode, const std::filesystem::path& database) {
    if (mode == "sessions") return storeAndReadThroughSessions();
    SqliteKeychainStoreOptions options;
    options.databasePath = database;
    auto keychain = testing::makeKeychain(makeSqliteKeychainStore(options));
    if (mode == "store") {
        KeychainQuery add = genericPassword("svc", "alice");
        add.valueData = bytesFromString("kept in the database, sealed by the Secret Service's key");
        if (keychain->add(add) != errSecSuccess) return 1;
        std::printf("%s", libsecretLoaded());
        return 0;
    }
    KeychainQuery query = genericPassword("svc", "alice");
    query.returnData = true;
    std::printf("%d", static_cast<int>(keychain->copyMatching(query)));
    if (mode == "read-client") std::printf(",%s", libsecretLoaded());
    return 0;
}

[[maybe_unused]] const int workerHook =
    runAsWorkerWhenAsked("QUARNEL_KEYCHAIN_WORKER", [](const std::string& mode, const std::string& database) {
        const int status = runWorker(mode, database);
        std::fflush(stdout);  // the answer, before the worker's process ends
        return status;
    });

TEST(KeychainSecretService, MasterKeyLivesInTheSecretService) {
    // A missing bus is a broken install (scripts/install-deps installs dbus and gnome-keyring), never a reason
    // to skip.
    ASSERT_TRUE(findProgram("dbus-run-session"))
        << "dbus-run-session is not installed; the Secret Service cannot be started for this test";
    TemporaryDirectory folder;
    const auto home = std::filesystem::canonical(folder.path());
    const auto database = home / "data" / "keychain.db";
    // The session bus's own policy, without its service folders.
    writeTextFile(home / "bare-bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=" +
                      home.string() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
    // A clean environment: the keyring lives in the temporary folder, never in the real home.
    const auto result = runInSecretServiceSession(
        home,
        "client=$(QUARNEL_KEYCHAIN_WORKER=store \"$BIN\") || exit 11\n"
        "echo stored-with=$client\n"
        "echo location=$(sqlite3 \"$DB\" \"SELECT value FROM meta WHERE name = 'master_key_location'\")\n"
        "test -e \"$DB.key\" && echo keyfile=present || echo keyfile=absent\n"
        "secret-tool search application quarnel-keychain database \"$DB\"\n"
        "echo read=$(QUARNEL_KEYCHAIN_WORKER=read-client \"$BIN\")\n"
        "echo by-libsecret=$(secret-tool lookup application quarnel-keychain database \"$DB\" | wc -c)\n"
        // The data folder deleted to start over, the Secret Service keeping the key: a new key takes its place.
        "old=$(secret-tool lookup application quarnel-keychain database \"$DB\")\n"
        "rm -f \"$DB\" \"$DB-wal\" \"$DB-shm\"\n"
        "QUARNEL_KEYCHAIN_WORKER=store \"$BIN\" >/dev/null || exit 12\n"
        "test \"$old\" != \"$(secret-tool lookup application quarnel-keychain database \"$DB\")\" && echo replaced=yes\n"
        "echo keys=$(secret-tool search --all application quarnel-keychain database \"$DB\" 2>&1 | grep -c '^label')\n"
        "echo reread=$(QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n"
        // The key gone from the Secret Service while the database holds items sealed under it.
        "secret-tool clear application quarnel-keychain database \"$DB\"\n"
        "echo keygone=$(QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n"
        "rm -f \"$DB\" \"$DB-wal\" \"$DB-shm\"\n"
        "QUARNEL_KEYCHAIN_WORKER=store \"$BIN\" >/dev/null || exit 13\n"
        "echo nobus=$(env -u DBUS_SESSION_BUS_ADDRESS QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n"
        // A bus on which no Secret Service is or can be started: answered as unreachable, with no second try
        // through libsecret.
        "bare=$(dbus-daemon --config-file=\"$HOME/bare-bus.conf\" --fork --print-address=1 --print-pid=1 | tr '\\n' ' ')\n"
        "echo unanswered=$(DBUS_SESSION_BUS_ADDRESS=${bare%% *} QUARNEL_KEYCHAIN_WORKER=read-client \"$BIN\")\n"
        "kill ${bare#* }\n"
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null\n"
        "echo locked=$(QUARNEL_KEYCHAIN_WORKER=read \"$BIN\")\n",
        {"DB=" + database.string(), "QUARNEL_KEYCHAIN_WORKER_DB=" + database.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    EXPECT_EQ(valueAfter(result.output, "location"), "secret-service") << result.output;
    EXPECT_EQ(valueAfter(result.output, "keyfile"), "absent") << result.output;
    EXPECT_NE(result.output.find("label = Quarnel keychain master key"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("attribute.database = " + database.string()), std::string::npos) << result.output;
    // Stored and read over the session bus alone, in the form libsecret reads: the key's 32 bytes in base64.
    EXPECT_EQ(valueAfter(result.output, "stored-with"), "absent") << result.output;
    EXPECT_EQ(valueAfter(result.output, "read"), std::to_string(errSecSuccess) + ",absent") << result.output;
    EXPECT_EQ(valueAfter(result.output, "by-libsecret"), "44") << result.output;
    EXPECT_EQ(valueAfter(result.output, "replaced"), "yes") << result.output;
    EXPECT_EQ(valueAfter(result.output, "keys"), "1") << result.output;
    EXPECT_EQ(valueAfter(result.output, "reread"), std::to_string(errSecSuccess)) << result.output;
    EXPECT_EQ(valueAfter(result.output, "keygone"), std::to_string(errSecInvalidKeychain)) << result.output;
    EXPECT_EQ(valueAfter(result.output, "nobus"), std::to_string(errSecNotAvailable)) << result.output;
    EXPECT_EQ(valueAfter(result.output, "unanswered"), std::to_string(errSecNotAvailable) + ",absent") << result.output;
    EXPECT_EQ(valueAfter(result.output, "locked"), std::to_string(errSecInteractionNotAllowed)) << result.output;
}

TEST(KeychainSecretService, SessionsCarrySecretsBothWays) {
    ASSERT_TRUE(findProgram("dbus-run-session"))
        << "dbus-run-session is not installed; the Secret Service cannot be started for this test";
    TemporaryDirectory folder;
    const auto home = std::filesystem::canonical(folder.path());
    const auto result = runInSecretServiceSession(
        home,
        "last=$(QUARNEL_KEYCHAIN_WORKER=sessions \"$BIN\") || exit 11\n"
        "echo last=$last\n"
        "echo libsecret=$(secret-tool lookup application quarnel-probe)\n",
        {"QUARNEL_KEYCHAIN_WORKER_DB=" + (home / "unused.db").string()});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto last = valueAfter(result.output, "last");
    EXPECT_EQ(last.size(), 44U) << result.output;
    EXPECT_EQ(valueAfter(result.output, "libsecret"), last) << result.output;
}

}  // namespace
}  // namespace platform
