// The state manager in the keychain: the item, the archive (read back, by Python, and from a client whose classes
// carry the "QLN" prefix), and the removal of one item or of every item the process can reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "OidcClient/Client/VelkOidcKeychain.h"
#include "OidcClient/Client/VelkOidcStateManager.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"

namespace velk::oidc {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The manager's storage calls and the static VelkOidcKeychain functions name no keychain and work
// on whichever one is installed as standard. Every test here therefore gets its own in-memory
// keychain, and keychain_ lets a test query or fill that same store directly.
class VelkOidcSecureStorageTest : public MainQueueTest {
protected:
    // Builds the state from two hand-made responses without any network traffic. The token
    // lifetime of 3600 seconds matters: an access token without a future expiry date counts as
    // absent, so the checks on accessToken() after a read would fail.
    std::shared_ptr<VelkOidcStateManager> signedIn(const std::string& accessToken, const std::string& refreshToken) {
        const auto request = signInRequest();
        const VLKAuthorizationResponse authorization(request, {{"code", "c0de"}, {"state", *request.state()}});
        const auto state = VLKAuthState::create(
            {.authorizationResponse = authorization,
             .tokenResponse = VLKTokenResponse(
                 authorization.tokenExchangeRequest(),
                 {{"access_token", accessToken}, {"refresh_token", refreshToken}, {"expires_in", 3600}})});
        return VelkOidcStateManager::create(state, platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    }

    // Throws when the item is missing, so that a test stops at the cause and not later in a JSON
    // parser fed with nothing.
    std::string storedArchive(const std::string& account) {
        const auto stored = VelkOidcKeychain::data(account);
        if (!stored) throw std::runtime_error("nothing stored under " + account);
        return platform::stringFromBytes(stored.value());
    }

    // Must stay declared before installed_, which is initialised from it: members are constructed
    // in the order of their declaration and destroyed in reverse. The two groups are the ones this
    // keychain accepts items for.
    std::shared_ptr<platform::Keychain> keychain_ = std::make_shared<platform::Keychain>(
        platform::makeInMemoryKeychainStore(), std::vector<std::string>{"TEAM.group.a", "TEAM.group.b"});
    platform::ScopedStandardKeychain installed_{keychain_};
};

TEST_F(VelkOidcSecureStorageTest, AWrittenStateReadsBackAndASecondWriteReplacesIt) {
    const auto first = signedIn("at-1", "rt-1");
    ASSERT_TRUE(first->writeToSecureStorage());
    const auto config = makeConfig();  // client-1, the client of signInRequest()
    // The configuration overload finds the item by the client id, so it reads the same account as
    // the "client-1" text further down.
    const auto read = VelkOidcStateManager::readFromSecureStorage(*config);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->accessToken(), "at-1");
    EXPECT_EQ(read->refreshToken(), "rt-1");
    EXPECT_EQ(read->accessibility(), platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    EXPECT_EQ(read->authState()->lastAuthorizationResponse(), first->authState()->lastAuthorizationResponse());

    // New tokens for the same client replace the item.
    const auto second = signedIn("at-2", "rt-2");
    // Differs from the accessibility of the first write, so the attribute check below shows that
    // the second write replaces the attribute as well as the data.
    second->setAccessibility(platform::kSecAttrAccessibleAfterFirstUnlock);
    const auto rewritten = second->writeToSecureStorage();
    ASSERT_TRUE(rewritten) << rewritten.error().reason().value_or("");
    EXPECT_EQ(VelkOidcStateManager::readFromSecureStorage("client-1")->accessToken(), "at-2");
    // Names neither an account nor a service and lifts the match limit, so an item left over from
    // the first write would be counted too, wherever it was stored.
    platform::KeychainQuery all;
    all.itemClass = platform::kSecClassGenericPassword;
    all.returnAttributes = true;
    all.matchLimit = platform::kSecMatchLimitAll;
    std::vector<platform::KeychainItem> items;
    ASSERT_EQ(keychain_->copyMatching(all, &items), platform::errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes->account, "client-1");
    EXPECT_EQ(items[0].attributes->service.value_or(""), "") << "no service";
    EXPECT_EQ(items[0].attributes->accessible, platform::kSecAttrAccessibleAfterFirstUnlock);

    // Without an argument the read goes to the legacy account, which writeToSecureStorage() has
    // not filled. Copying the archive there unchanged is enough to make it readable.
    EXPECT_EQ(VelkOidcStateManager::readFromSecureStorage(), nullptr) << "nothing under the legacy account";
    ASSERT_TRUE(VelkOidcKeychain::storeData(platform::bytesFromString(storedArchive("client-1")),
                                            VelkOidcStateManager::kLegacyStorageAccount));
    EXPECT_EQ(VelkOidcStateManager::readFromSecureStorage()->accessToken(), "at-2");
}

TEST_F(VelkOidcSecureStorageTest, PythonReadsTheArchiveAsPlainJson) {
    ASSERT_TRUE(signedIn("at-1", "rt-1")->writeToSecureStorage());
    // The error output is merged into the result, so a Python traceback, for instance a KeyError
    // for a renamed member, shows up in the failure message of the next assertion.
    const auto result =
        quarnel::testsupport::runCommand({VELK_PYTHON, "-c",
                                          "import json, sys\n"
                                          "root = json.loads(sys.argv[1])\n"
                                          "state = root['authState']\n"
                                          "print(root['$class'], root['accessibility'], state['$class'],\n"
                                          "      state['lastTokenResponse']['access_token'], state['refreshToken'])\n",
                                          storedArchive("client-1")},
                                         quarnel::testsupport::ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    EXPECT_EQ(result.output,
              "VelkOidcStateManager kSecAttrAccessibleWhenUnlockedThisDeviceOnly VLKAuthState at-1 rt-1\n");
}

TEST_F(VelkOidcSecureStorageTest, ArchivesOfTheOtherPrefixReadAndIncompleteOnesDoNot) {
    ASSERT_TRUE(signedIn("at-1", "rt-1")->writeToSecureStorage());
    const auto archive = Json::parse(storedArchive("client-1"));

    // The same archive as a client whose classes carry "QLN" writes it.
    std::string renamed = archive.dump();
    // Searching with the opening quote limits the change to strings that begin with the prefix:
    // "VLKAuthState" becomes "QLNAuthState", while "VelkOidcStateManager" stays. The new prefix is
    // as long as the old one, and the search resumes at the same quote, which no longer matches,
    // so the loop moves on and ends.
    for (auto at = renamed.find("\"VLK"); at != std::string::npos; at = renamed.find("\"VLK", at)) {
        renamed.replace(at + 1, 3, "QLN");
    }
    // Guards the test itself: if the renaming had changed nothing, the read below would succeed
    // without showing anything about the other prefix.
    ASSERT_THAT(renamed, Not(HasSubstr("\"VLK")));
    ASSERT_THAT(renamed, HasSubstr("\"QLNAuthState\""));
    ASSERT_TRUE(VelkOidcKeychain::storeString(renamed, "qln"));
    const auto fromOther = VelkOidcStateManager::readFromSecureStorage("qln");
    ASSERT_TRUE(fromOther);
    EXPECT_EQ(fromOther->accessToken(), "at-1");

    // Each row damages one member of an otherwise readable archive, so a null result can be put
    // down to that member alone.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
    } broken[] = {
        {"no accessibility", [](Json& root) { root.erase("accessibility"); }},
        {"unknown accessibility", [](Json& root) { root["accessibility"] = "kSecAttrAccessibleSometimes"; }},
        {"no state", [](Json& root) { root.erase("authState"); }},
        {"state of another class", [](Json& root) { root["authState"]["$class"] = "VLKTokenResponse"; }},
        {"another root class", [](Json& root) { root["$class"] = "VLKAuthState"; }},
    };
    for (const auto& row : broken) {
        // A fresh copy for each row keeps the changes from adding up. The account is reused, since
        // storing under an existing one replaces its item.
        Json changed = archive;
        row.change(changed);
        ASSERT_TRUE(VelkOidcKeychain::storeString(changed.dump(), "broken"));
        EXPECT_EQ(VelkOidcStateManager::readFromSecureStorage("broken"), nullptr) << row.name;
    }
    // Text that does not parse at all ends in the same null as a wrong archive, not in an
    // exception.
    ASSERT_TRUE(VelkOidcKeychain::storeString("not json", "broken"));
    EXPECT_EQ(VelkOidcStateManager::readFromSecureStorage("broken"), nullptr);
}

TEST_F(VelkOidcSecureStorageTest, KeychainItemsByAccount) {
    ASSERT_TRUE(VelkOidcKeychain::storeString("in a group", "grouped", "TEAM.group.b"));
    EXPECT_EQ(VelkOidcKeychain::string("grouped").value(), "in a group") << "found without naming the group";
    // A second store to the same account and group succeeds and replaces the value; it does not
    // fail as a duplicate.
    ASSERT_TRUE(VelkOidcKeychain::storeString("again", "grouped", "TEAM.group.b"));
    EXPECT_EQ(VelkOidcKeychain::string("grouped").value(), "again");

    // This group is not one of the two the fixture's keychain was made with. The reason handed
    // back is the status code as decimal text.
    const auto refused = VelkOidcKeychain::storeString("x", "elsewhere", "OTHER.group");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VelkOidcKeychainError::Kind::failed);
    EXPECT_EQ(refused.error().reason(), std::to_string(platform::errSecMissingEntitlement));

    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing. Such text is refused when
    // stored as a string; as raw data it is accepted, and the coding error then comes from reading
    // it as a string.
    EXPECT_EQ(VelkOidcKeychain::storeString("\xC3", "bad").error().kind(), VelkOidcKeychainError::Kind::codingError);
    ASSERT_TRUE(VelkOidcKeychain::storeData({0xC3}, "bytes"));
    EXPECT_EQ(VelkOidcKeychain::string("bytes").error().kind(), VelkOidcKeychainError::Kind::codingError);

    EXPECT_EQ(VelkOidcKeychain::data("absent").error().kind(), VelkOidcKeychainError::Kind::notFound);
    EXPECT_EQ(VelkOidcKeychain::removeItem("absent").error().kind(), VelkOidcKeychainError::Kind::notFound);
    ASSERT_TRUE(VelkOidcKeychain::removeItem("grouped"));
    EXPECT_EQ(VelkOidcKeychain::data("grouped").error().kind(), VelkOidcKeychainError::Kind::notFound);
    EXPECT_TRUE(VelkOidcKeychain::data("bytes")) << "other accounts stay";
}

TEST_F(VelkOidcSecureStorageTest, RemovalTakesTheClientsItemAndClearTakesEverything) {
    const auto manager = signedIn("at-1", "rt-1");
    ASSERT_TRUE(manager->writeToSecureStorage());
    // An item of another service and a key: nothing to do with the OIDC client.
    platform::KeychainQuery secret;
    // Added through the keychain itself, with a service name that the manager's own item does not
    // have, so removing one client's item has to leave it alone.
    secret.itemClass = platform::kSecClassGenericPassword;
    secret.service = "VelkSecureStorage";
    secret.account = "otp";
    secret.valueData = platform::bytesFromString("secret");
    ASSERT_EQ(keychain_->add(secret), platform::errSecSuccess);
    platform::KeyGenerationParameters key;
    // Only a permanent key is kept in the keychain; without this there would be no key item for
    // clear() to remove.
    key.attributes.isPermanent = true;
    key.attributes.setApplicationTag("com.velk.test");
    ASSERT_TRUE(keychain_->createRandomKey(key));

    ASSERT_TRUE(manager->removeFromSecureStorage());
    // Removing twice is reported as notFound, not passed over as success.
    EXPECT_EQ(manager->removeFromSecureStorage().error().kind(), VelkOidcKeychainError::Kind::notFound);
    platform::KeychainQuery service;
    service.itemClass = platform::kSecClassGenericPassword;
    service.service = "VelkSecureStorage";
    EXPECT_EQ(keychain_->copyMatching(service), platform::errSecSuccess);

    // clear() is not limited to this client: with the state written again, it has to take that
    // item, the "otp" secret and the key. Callers lose everything the process can reach.
    ASSERT_TRUE(manager->writeToSecureStorage());
    manager->clear();
    for (const auto itemClass : {platform::kSecClassGenericPassword, platform::kSecClassKey}) {
        platform::KeychainQuery any;
        any.itemClass = itemClass;
        EXPECT_EQ(keychain_->copyMatching(any), platform::errSecItemNotFound) << static_cast<int>(itemClass);
    }
}

TEST_F(VelkOidcSecureStorageTest, AFailedWriteIsLoggedAndHandedBack) {
    // Has to exist before the first failing write, because the line count at the end covers both
    // failures.
    const quarnel::testsupport::SystemLogRecorder log;
    // An auth state made without any response carries no client id, so there is no account name to
    // write under.
    const auto withoutClient =
        VelkOidcStateManager::create(VLKAuthState::create({}), platform::kSecAttrAccessibleWhenUnlocked);
    const auto notNamed = withoutClient->writeToSecureStorage();
    ASSERT_FALSE(notNamed);
    EXPECT_EQ(notNamed.error().kind(), VelkOidcKeychainError::Kind::failed);

    // A keychain that refuses every add (no access group to add to).
    const platform::ScopedStandardKeychain refusing(
        std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(), std::vector<std::string>{}));
    // From here the refusing keychain is the standard one in place of the fixture's. Both tokens
    // contain "secret", which lets the check below notice a token that slipped into the log.
    const auto refused = signedIn("at-secret", "rt-secret")->writeToSecureStorage();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), VelkOidcKeychainError::Kind::failed);

    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_THAT(line, StartsWith("Error: the state was not stored"));
        EXPECT_THAT(line, Not(HasSubstr("secret")));
    }
    // The second line belongs to the refused add and carries the same reason that the caller
    // received.
    EXPECT_THAT(lines[1], HasSubstr(refused.error().reason().value()));
}

}  // namespace
}  // namespace velk::oidc
