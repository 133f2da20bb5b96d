/*
 * Runs the SQLite store against a real database file and checks what is written, replaced, removed
 * and read back. Each test gets its own store over a database in a private home. Values go in
 * through the store's own calls; the file is then inspected from outside through a Python dump, or
 * changed by SQL run in a separate process to plant damaged or unusual rows. Reading back through
 * the store then tells a dropped method, a dropped row and a thrown error apart. Method lists are
 * compared in a fixed order: push, signed nonce, one-time password.
 */
#include "Platform/Encoding.h"
#include "Platform/Paths.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Tests/SQLite/SQLiteTestSupport.h"

namespace velk::sdk::testing {
namespace {

std::shared_ptr<AuthenticatorEnrollment> concrete(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    return std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment);
}

// The kinds of an enrollment's methods, in order.
std::vector<std::string> kindsOf(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    std::vector<std::string> kinds;
    // The enrollment has to exist, since a null result of the cast is dereferenced here. A factor
    // of none of the three classes adds nothing, so it shows up as a shorter list.
    for (const auto& factor : concrete(enrollment)->enrolledFactors()) {
        if (std::dynamic_pointer_cast<VelkFactorPush>(factor)) kinds.push_back("push");
        if (std::dynamic_pointer_cast<VelkFactorSignedNonce>(factor)) kinds.push_back("signedNonce");
        if (std::dynamic_pointer_cast<VelkFactorTOTP>(factor)) kinds.push_back("totp");
    }
    return kinds;
}

// The message of the storageError(sqliteError) that the body throws.
std::string sqliteMessage(const std::function<void()>& body) {
    auto error = thrownBy<DeviceAuthenticatorError>(body);
    const StorageError* storage = error ? error->storageErrorValue() : nullptr;
    // Any other error, or none at all, falls back to printed(), so a failed comparison shows what
    // happened instead of dereferencing null.
    return storage && storage->kind() == StorageError::Kind::sqliteError ? storage->message() : printed(error);
}

class SQLiteStore : public SQLiteFixture, public ::testing::Test {
protected:
    std::shared_ptr<QuarnelSharedSQLite> store = makeSQLiteStore();
    const Methods allMethods{.push = true, .totp = true, .signedNonce = true};
};

TEST_F(SQLiteStore, AnEnrollmentWithEveryKindOfMethodReadsBackWhole) {
    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "enr1", 1700000000.5, allMethods));
    auto read = concrete(store->enrollmentById("enr1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->user().name, "user1 name");
    EXPECT_EQ(read->organization().url.string(), "https://org1.example.com");
    EXPECT_EQ(read->deviceId(), "device-org1");
    EXPECT_EQ(read->creationDate(), platform::Date(1700000000.5));
    EXPECT_EQ(read->storageManager(), store);
    EXPECT_EQ(kindsOf(read), (std::vector<std::string>{"push", "signedNonce", "totp"}));
    auto totp = read->totpMethod();
    ASSERT_TRUE(totp);
    auto factors = read->enrolledFactors();
    auto totpFactor = std::dynamic_pointer_cast<VelkFactorTOTP>(factors.at(2));
    EXPECT_EQ(totpFactor->secret(), totpSecret());
    EXPECT_EQ(totpFactor->factorData()->totpEnrollmentKey(), "totp_totp-enr1");
    EXPECT_EQ(totpFactor->factorData()->passcodeLength(), 6u);
    EXPECT_EQ(store->enrollmentsCount(), 1);
    EXPECT_EQ(store->enrollmentByOrgId("org1", "user1")->enrollmentId(), "enr1");
    EXPECT_EQ(store->enrollmentsByOrgId("org1").size(), 1u);
    EXPECT_NE(read, concrete(store->enrollmentById("enr1"))) << "every read builds a new object";
}

TEST_F(SQLiteStore, StoringAgainKeepsTheFirstCreationTimeAndOnlyTheCurrentMethods) {
    auto first = makeEnrollment(store, "org1", "user1", "enr1", 1700000000, allMethods);
    store->storeEnrollment(first);
    // Taken as a copy, because the dump it comes from is a temporary that is gone after this
    // statement.
    const auto before = pythonDump()["rows"]["Enrollment"][0];
    // The same enrollment re-enrolled later, now without its one-time-password method.
    auto again = makeEnrollment(store, "org1", "user1", "enr1", 1800000000, Methods{.push = true, .signedNonce = true});
    store->storeEnrollment(again);
    const auto dump = pythonDump();
    ASSERT_EQ(dump["rows"]["Enrollment"].size(), 1u);
    EXPECT_EQ(dump["rows"]["Enrollment"][0]["createdTimestamp"], before["createdTimestamp"]);
    // Equal is allowed because both stores may fall within the same tick of the clock. The columns
    // are compared as text.
    EXPECT_GE(dump["rows"]["Enrollment"][0]["updatedTimestamp"].get<std::string>(),
              before["updatedTimestamp"].get<std::string>());
    EXPECT_EQ(dump["rows"]["EnrolledMethod"].size(), 2u);
    EXPECT_EQ(kindsOf(store->enrollmentById("enr1")), (std::vector<std::string>{"push", "signedNonce"}));
}

TEST_F(SQLiteStore, AnOrgUserKeepsOneEnrollment) {
    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "old", 1700000000, allMethods));
    store->storeEnrollment(makeEnrollment(store, "org1", "user2", "other", 1700000000));
    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "new", 1700000100));
    // The old enrollment of user1 is gone with its methods; the lookup by org and user answers the new one.
    EXPECT_EQ(store->enrollmentById("old"), nullptr);
    EXPECT_EQ(store->enrollmentByOrgId("org1", "user1")->enrollmentId(), "new");
    EXPECT_EQ(kindsOf(store->enrollmentByOrgId("org1", "user1")), (std::vector<std::string>{"push"}));
    EXPECT_EQ(store->enrollmentsCount(), 2);
    // One push row each for "other" and "new". Had the three rows of "old" stayed, the count would
    // be 5.
    EXPECT_EQ(pythonDump()["rows"]["EnrolledMethod"].size(), 2u);
}

TEST_F(SQLiteStore, AValueThatCannotBeEncryptedFailsTheStoreAndWritesNothing) {
    auto failing = std::make_shared<FailingColumnEncryption>(columnEncryption);
    auto failingStore = makeSQLiteStore(nullptr, failing);
    // Both switches are still off here, so this store succeeds and leaves the state that the
    // failed ones must not disturb.
    failingStore->storeEnrollment(makeEnrollment(failingStore, "org1", "user1", "enr1", 1700000000, allMethods));
    // The first pass refuses the user name; the second lets the name through and refuses the
    // one-time-password secret, which is why the new enrollment needs a totp method.
    for (bool texts : {true, false}) {
        failing->failTexts = texts;
        failing->failBytes = !texts;
        auto error = thrownBy<DeviceAuthenticatorError>([&] {
            failingStore->storeEnrollment(
                makeEnrollment(failingStore, "org1", "user1", "enr1", 1800000000, Methods{.totp = true}));
        });
        ASSERT_TRUE(error) << texts;
        EXPECT_EQ(error->kind(), DeviceAuthenticatorError::Kind::securityError);
        // The stored enrollment is untouched: its name and all three methods.
        auto read = concrete(failingStore->enrollmentById("enr1"));
        EXPECT_EQ(read->user().name, "user1 name");
        EXPECT_EQ(kindsOf(read), (std::vector<std::string>{"push", "signedNonce", "totp"}));
    }
    EXPECT_EQ(logged("SQL encryption error"), 2u);
}

TEST_F(SQLiteStore, NoSecretOrNameReachesTheFiles) {
    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "enr1", 1700000000, allMethods));
    store.reset();
    const Bytes secret = totpSecret();
    // The secret is searched for in raw form and in both text encodings, since a leak could take
    // any of them.
    const std::vector<std::string> forbidden = {platform::stringFromBytes(secret),
                                                platform::encoding::base32Encode(secret),
                                                platform::encoding::base64Encode(secret), "user1 name"};
    // The write-ahead log can hold pages that have not reached the main file, so all three files
    // are searched, and each must exist for the check to count.
    for (const char* name : {"db", "db-wal", "db-shm"}) {
        const auto bytes = platform::readFile(databasePath().parent_path() / name);
        ASSERT_TRUE(bytes) << name;
        const std::string contents = platform::stringFromBytes(*bytes);
        for (const auto& text : forbidden) EXPECT_EQ(contents.find(text), std::string::npos) << name << ": " << text;
    }
    const auto dump = pythonDump();
    const auto& totpRow = dump["rows"]["EnrolledMethod"][2];
    const auto sealed = platform::encoding::hexDecode(totpRow["sharedSecret"]["hex"].get<std::string>());
    ASSERT_TRUE(sealed);
    // Sealing adds 81 bytes to the secret. Decrypting below proves that the value is really
    // stored, so the search above did not pass merely because nothing was written.
    EXPECT_EQ(sealed->size(), 65 + secret.size() + 16);
    EXPECT_EQ(sealed->at(0), 0x04);
    EXPECT_EQ(columnEncryption->decrypt(*sealed), secret);
    const auto name =
        platform::encoding::hexDecode(dump["rows"]["Enrollment"][0]["username"]["hex"].get<std::string>());
    EXPECT_EQ(platform::stringFromBytes(columnEncryption->decrypt(*name)), "user1 name");
}

TEST_F(SQLiteStore, RowsAsOtherWritersLeaveThem) {
    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "enr1", 1700000000, allMethods));
    struct Case {
        const char* name;
        const char* change;
        std::vector<std::string> kinds;
    };
    // Type 0 is the one-time password, 1 push and 2 signed nonce. Missing transaction types fall
    // back to a default, while a missing required value drops that method and leaves the others
    // readable.
    const Case cases[] = {
        {"algorithm 5 reads as SHA-1",
         "UPDATE EnrolledMethod SET algorithm = 5 WHERE type = 0",
         {"push", "signedNonce", "totp"}},
        {"no time interval: no method",
         "UPDATE EnrolledMethod SET timeIntervalSec = NULL WHERE type = 0",
         {"push", "signedNonce"}},
        {"negative passcode length: no method",
         "UPDATE EnrolledMethod SET passCodeLength = -6 WHERE type = 0",
         {"push", "signedNonce"}},
        {"a secret that does not decrypt: no method",
         "UPDATE EnrolledMethod SET sharedSecret = x'0011' WHERE type = 0",
         {"push", "signedNonce"}},
        {"an unknown type: no method", "UPDATE EnrolledMethod SET type = 3 WHERE type = 0", {"push", "signedNonce"}},
        {"no transaction types reads as login",
         "UPDATE EnrolledMethod SET transactionTypes = NULL WHERE type = 1",
         {"push", "signedNonce", "totp"}},
        {"a signed nonce without its key: no method",
         "UPDATE EnrolledMethod SET proofOfPossessionKeyTag = NULL WHERE type = 2",
         {"push", "totp"}},
    };
    for (const auto& row : cases) {
        auto fresh = makeSQLiteStore();
        // Storing the same enrollment again rewrites its method rows, so each change starts from a
        // full set and the changes do not add up. For example, type 3 from the fifth case is gone
        // before the sixth expects totp again.
        fresh->storeEnrollment(makeEnrollment(fresh, "org1", "user1", "enr1", 1700000000, allMethods));
        sql(row.change);
        EXPECT_EQ(kindsOf(fresh->enrollmentById("enr1")), row.kinds) << row.name;
    }
    // Five of the seven cases lose a method, but each of these two events is logged once in all.
    // The decryption error belongs to x'0011', which is only two bytes long.
    EXPECT_EQ(logged("Could not decode factor metadata from SQLite"), 1u);
    EXPECT_EQ(logged("SQL decryption error"), 1u);

    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "enr1", 1700000000, allMethods));
    // Without a WHERE clause this hits all three rows, and all three stay readable. Algorithm 2
    // becomes HMAC-SHA512, missing transaction types become LOGIN, and a missing user verification
    // key tag is accepted, unlike the missing proof-of-possession tag above.
    sql("UPDATE EnrolledMethod SET algorithm = 2, transactionTypes = NULL, userVerificationKeyTag = NULL");
    auto factors = concrete(store->enrollmentById("enr1"))->enrolledFactors();
    EXPECT_EQ(std::dynamic_pointer_cast<VelkFactorTOTP>(factors.at(2))->factorData()->algorithm(),
              VelkTOTPAlgorithmType::hmacSha512);
    EXPECT_EQ(std::dynamic_pointer_cast<VelkFactorPush>(factors.at(0))->factorData()->transactionTypes(),
              TransactionType::LOGIN);
    EXPECT_EQ(std::dynamic_pointer_cast<VelkFactorSignedNonce>(factors.at(1))->factorData()->userVerificationKeyTag(),
              std::nullopt);
}

TEST_F(SQLiteStore, EnrollmentRowsThatCannotBeReadAreLeftOutButCounted) {
    store->storeEnrollment(makeEnrollment(store, "org1", "user1", "enr1", 1700000000));
    store->storeEnrollment(makeEnrollment(store, "org1", "user2", "enr2", 1700000000));
    store->storeEnrollment(makeEnrollment(store, "org1", "user3", "enr3", 1700000000));
    // The three rows differ in how much the damage costs: without a creation time or a valid URL
    // the whole enrollment is unreadable, while an undecryptable name only loses the name.
    sql("UPDATE Enrollment SET createdTimestamp = NULL WHERE enrollmentId = 'enr1';"
        "UPDATE Enrollment SET orgUrl = 'not a url' WHERE enrollmentId = 'enr2';"
        "UPDATE Enrollment SET username = x'00112233' WHERE enrollmentId = 'enr3';");
    auto all = store->allEnrollments();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->enrollmentId(), "enr3");
    EXPECT_EQ(all[0]->user().name, std::nullopt) << "a name that does not decrypt is left out, not the row";
    EXPECT_EQ(logged("SQL decryption error"), 1u);
    // The count covers rows, readable or not, so 3 here stands against the single enrollment
    // returned above.
    EXPECT_EQ(store->enrollmentsCount(), 3);
    EXPECT_EQ(store->enrollmentById("enr1"), nullptr);
}

TEST_F(SQLiteStore, TheLastEnrollmentOfAnOrgTakesItsDeviceEnrollmentAndPolicy) {
    auto first = makeEnrollment(store, "org1", "user1", "enr1", 1700000000);
    auto second = makeEnrollment(store, "org1", "user2", "enr2", 1700000000);
    store->storeEnrollment(first);
    store->storeEnrollment(second);
    store->storeDeviceEnrollment(makeDeviceEnrollment("org1"), "org1");
    store->storeAuthenticatorPolicy(makePolicy("org1"), "org1");
    // The second user still belongs to org1, so the device enrollment and the policy have to stay
    // until the second delete.
    store->deleteEnrollment(first);
    EXPECT_EQ(store->deviceEnrollmentByOrgId("org1").clientInstanceId(), "instance-org1");
    EXPECT_TRUE(store->authenticatorPolicyForOrgId("org1"));
    EXPECT_EQ(store->getAllDeviceEnrollmentsOrgIds(), std::vector<std::string>{"org1"});
    store->deleteEnrollment(second);
    EXPECT_TRUE(store->allEnrollments().empty());
    EXPECT_EQ(pythonDump()["rows"]["EnrolledMethod"].size(), 0u);
    // The single lookups throw once the org is empty, each with its own kind of storage error,
    // while the list calls just return nothing.
    EXPECT_EQ(sqliteMessage([&] { (void)store->deviceEnrollmentByOrgId("org1"); }),
              "SQLite can't fetch VelkDeviceEnrollment by orgId = org1");
    EXPECT_EQ(printed(thrownBy<DeviceAuthenticatorError>([&] { (void)store->authenticatorPolicyForOrgId("org1"); })),
              "storageError(itemNotFound)");
    EXPECT_TRUE(store->getAllAuthenticatorPoliciesOrgIds().empty());
}

TEST_F(SQLiteStore, DeviceEnrollmentsReadBackForTheOrgAskedFor) {
    store->storeDeviceEnrollment(makeDeviceEnrollment("org1"), "org1");
    auto read = store->deviceEnrollmentByOrgId("org1");
    EXPECT_EQ(read.id(), "device-org1");
    EXPECT_EQ(read.orgId(), "org1");
    EXPECT_EQ(read.orgURL(), std::nullopt);
    EXPECT_EQ(read.clientInstanceKeyTag(), "client-instance-org1");
    // The row is still found but incomplete, which gives a different message from the one for a
    // missing row.
    sql("UPDATE DeviceEnrollment SET clientInstanceId = NULL");
    EXPECT_EQ(sqliteMessage([&] { (void)store->deviceEnrollmentByOrgId("org1"); }),
              "DeviceEnrollment for OrgId = org1 missing required field(s)");
}

TEST_F(SQLiteStore, PolicySettingsAndMethodsReadAsTheColumnsSay) {
    auto metadata = makeMetadata("aut-org1");
    metadata.settings.reset();
    store->storeAuthenticatorPolicy(std::make_shared<AuthenticatorPolicy>(metadata), "org1");
    auto stored = std::dynamic_pointer_cast<AuthenticatorPolicy>(store->authenticatorPolicyForOrgId("org1"));
    EXPECT_EQ(stored->metadata().id, "aut-org1");
    EXPECT_EQ(stored->userVerification(), UserVerificationPolicySetting::Kind::preferred) << "stored without a setting";
    EXPECT_EQ(stored->methods(), (std::vector<AuthenticatorMethod>{AuthenticatorMethod::Kind::push,
                                                                   AuthenticatorMethod::Kind::signedNonce}));
    struct Case {
        // Both strings are SQL fragments pasted into the statement, so text carries its own quotes
        // and NULL can be given bare.
        const char* column;
        const char* methods;
        UserVerificationPolicySetting setting;
        std::vector<AuthenticatorMethod> expected;
    };
    // Matching ignores case, as REQUIRED shows, but does not trim: "preferred " with its trailing
    // space is unknown and keeps its text. Unknown method names are kept in place as well, and
    // NULL gives an empty list.
    const Case cases[] = {
        {"'REQUIRED'",
         "'push,signed_nonce'",
         UserVerificationPolicySetting::Kind::required,
         {AuthenticatorMethod::Kind::push, AuthenticatorMethod::Kind::signedNonce}},
        {"'preferred '",
         "'push,fido'",
         UserVerificationPolicySetting::unknown("preferred "),
         {AuthenticatorMethod::Kind::push, AuthenticatorMethod::unknown("fido")}},
        {"'required'", "NULL", UserVerificationPolicySetting::Kind::required, {}},
    };
    for (const auto& row : cases) {
        sql(std::string("UPDATE AuthenticatorPolicy SET userVerification = ") + row.column +
            ", activeMethods = " + row.methods);
        auto read = std::dynamic_pointer_cast<AuthenticatorPolicy>(store->authenticatorPolicyForOrgId("org1"));
        EXPECT_EQ(read->userVerification(), row.setting) << row.column;
        EXPECT_EQ(read->methods(), row.expected) << row.methods;
    }
    // The blob 7b is a lone opening brace, so the JSON is cut short. The caller sees the same
    // error as for a missing policy, and the failure is also logged.
    sql("UPDATE AuthenticatorPolicy SET metadata = x'7b'");
    EXPECT_EQ(printed(thrownBy<DeviceAuthenticatorError>([&] { (void)store->authenticatorPolicyForOrgId("org1"); })),
              "storageError(itemNotFound)");
    EXPECT_EQ(logged("Failed to retrieve all AuthenticatorPolicy by orgId from SQLite"), 1u);
}

}  // namespace
}  // namespace velk::sdk::testing
