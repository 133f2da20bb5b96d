// Access control: user presence and application passwords guard secrets and keys, in every store.
#include <gtest/gtest.h>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Keychain.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using testing::Backend;
using testing::genericPassword;
using testing::kTouchIdOrPassword;

// Establishes which operations on a guarded item need the user or a password, and which status or
// error each refusal gives. Tests store a secret or key under chosen access-control flags, then
// read, change or use it with an LAContext that may carry a password or forbid prompts. A scripted
// provider, active only while installed, answers from queued outcomes and records its evaluations,
// so tests can tell a prompt from a silent success. Data is guarded when read, a key when it
// signs; changing either guard is checked too. Outcomes must be queued before the call that
// consumes them.
class KeychainProtection : public ::testing::TestWithParam<Backend> {
protected:
    // The backend is the test parameter, and its store is created under this test instance's own
    // folder_.
    void SetUp() override { keychain_ = testing::makeKeychain(GetParam().make(folder_.path())); }

    // The result is unwrapped unchecked, so pass only flags that createWithFlags accepts; refused
    // combinations are tested separately at the end.
    static SecAccessControl accessControl(SecAccessControlCreateFlags flags) {
        return SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlockedThisDeviceOnly, flags).value();
    }

    std::shared_ptr<LAContext> passwordContext(const std::string& password) {
        auto context = std::make_shared<LAContext>();
        context->setCredential(bytesFromString(password), LACredentialType::applicationPassword);
        return context;
    }

    // With kSecAccessControlApplicationPassword the context must carry the password that will
    // protect the item; an add without one is refused. Presence flags need no context here, as
    // adding asks nobody.
    void addProtected(SecAccessControlCreateFlags flags, std::shared_ptr<LAContext> context = nullptr) {
        KeychainQuery query = genericPassword("svc", "secret");
        query.valueData = bytesFromString("s3cret");
        query.accessControl = accessControl(flags);
        query.authenticationContext = std::move(context);
        ASSERT_EQ(keychain_->add(query), errSecSuccess);
    }

    OSStatus readData(std::shared_ptr<LAContext> context, std::optional<std::string> prompt = std::nullopt) {
        KeychainQuery query = genericPassword("svc", "secret");
        query.returnData = true;
        query.authenticationContext = std::move(context);
        query.operationPrompt = std::move(prompt);
        std::vector<KeychainItem> items;
        const OSStatus status = keychain_->copyMatching(query, &items);
        if (status == errSecSuccess) {
            // The content is checked here, so a test that expects errSecSuccess also proves that
            // the right secret came back.
            EXPECT_EQ(items.at(0).data, bytesFromString("s3cret"));
        }
        return status;
    }

    KeyRef makeProtectedKey(SecAccessControlCreateFlags flags) {
        KeyGenerationParameters parameters;
        parameters.attributes.setApplicationTag("uv-key");
        // Stores the key in the keychain, where readKey and the update tests find it again by its
        // tag.
        parameters.privateKeyAttributes.isPermanent = true;
        parameters.privateKeyAttributes.accessControl = accessControl(flags);
        auto key = keychain_->createRandomKey(parameters);
        EXPECT_TRUE(key);
        return key.value();
    }

    std::optional<KeyRef> readKey(std::shared_ptr<LAContext> context) {
        KeychainQuery query;
        query.itemClass = kSecClassKey;
        query.setApplicationTag("uv-key");
        query.returnRef = true;
        // The context stays with the returned reference: later signatures obey its settings, such
        // as interactionNotAllowed or the reuse duration.
        query.authenticationContext = std::move(context);
        std::vector<KeychainItem> items;
        if (keychain_->copyMatching(query, &items) != errSecSuccess) return std::nullopt;
        return items.at(0).key;
    }

    // Declared before keychain_ so that it is destroyed after it, and the folder outlives the
    // fixture's hold on the store.
    quarnel::testsupport::TemporaryDirectory folder_;
    std::shared_ptr<Keychain> keychain_;
    // Has no effect until a test installs it. Its evaluations add up over the whole test, so
    // expected counts are running totals.
    std::shared_ptr<ScriptedUserPresenceProvider> presence_ = std::make_shared<ScriptedUserPresenceProvider>();
};

TEST_P(KeychainProtection, UserPresenceGuardsDataReads) {
    struct Case {
        const char* name;
        // An error here means the policy cannot be evaluated at all; nullopt means it can.
        std::optional<std::int64_t> canEvaluate;
        // The answer to the prompt: nullopt stands for a verified user, otherwise the error the
        // prompt ends with.
        std::optional<std::int64_t> outcome;
        bool interactionNotAllowed;
        OSStatus expected;
    };
    const Case cases[] = {
        {"verified", std::nullopt, std::nullopt, false, errSecSuccess},
        {"user cancel", std::nullopt, LAErrorUserCancel, false, errSecUserCanceled},
        {"failed", std::nullopt, LAErrorAuthenticationFailed, false, errSecAuthFailed},
        {"locked out", LAErrorBiometryLockout, std::nullopt, false, errSecAuthFailed},
        {"may not ask", std::nullopt, std::nullopt, true, errSecInteractionNotAllowed},
    };
    addProtected(kTouchIdOrPassword);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each row, since rows that never prompt leave their outcome in the
        // queue, where it would answer the next row's prompt.
        auto presence = std::make_shared<ScriptedUserPresenceProvider>();
        presence->setCanEvaluate(LAPolicy::deviceOwnerAuthentication, c.canEvaluate);
        presence->enqueueOutcome(c.outcome);
        ScopedUserPresenceProvider installed(presence);
        auto context = std::make_shared<LAContext>();
        context->setInteractionNotAllowed(c.interactionNotAllowed);
        EXPECT_EQ(readData(context, "Unlock the secret"), c.expected);
        // A prompt is expected only if the policy can be evaluated and the context allows
        // interaction. "user cancel" meets both and records one evaluation; "locked out" fails the
        // first condition and "may not ask" the second, so they record none.
        if (!c.canEvaluate && !c.interactionNotAllowed) {
            ASSERT_EQ(presence->evaluations().size(), 1u);
            // These flags accept more than biometry, so the general policy is chosen; an item
            // guarded by biometry alone gets the biometrics-only policy.
            EXPECT_EQ(presence->evaluations()[0].policy, LAPolicy::deviceOwnerAuthentication);
            EXPECT_EQ(presence->evaluations()[0].localizedReason, "Unlock the secret");
        } else {
            EXPECT_TRUE(presence->evaluations().empty());
        }
    }
    // With no provider installed nothing can verify the user.
    EXPECT_EQ(readData(nullptr), errSecAuthFailed);
}

TEST_P(KeychainProtection, AttributesAndUpdatesNeedNoPresence) {
    addProtected(kSecAccessControlBiometryCurrentSet);
    ScopedUserPresenceProvider installed(presence_);
    KeychainQuery query = genericPassword("svc", "secret");
    query.returnAttributes = true;
    std::vector<KeychainItem> items;
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    EXPECT_EQ(items[0].attributes->accessControl->flags(), kSecAccessControlBiometryCurrentSet);

    // A new accessibility keeps the item behind biometry.
    KeychainQuery changes;
    // Only the accessibility is given, with no access control. The update must merge it into the
    // existing one: the flags stay, the protection changes.
    changes.accessible = kSecAttrAccessibleAfterFirstUnlock;
    ASSERT_EQ(keychain_->update(genericPassword("svc", "secret"), changes), errSecSuccess);
    ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
    EXPECT_EQ(items[0].attributes->accessControl->flags(), kSecAccessControlBiometryCurrentSet);
    EXPECT_EQ(items[0].attributes->accessControl->protection(), kSecAttrAccessibleAfterFirstUnlock);
    // Covers both attribute searches and the update: none of them may have reached the provider.
    EXPECT_TRUE(presence_->evaluations().empty());

    // Queued only now, so that the data read below is the first call to use the provider and its
    // evaluation is entry 0.
    presence_->enqueueOutcome(std::nullopt);
    EXPECT_EQ(readData(nullptr), errSecSuccess);
    EXPECT_EQ(presence_->evaluations().at(0).policy, LAPolicy::deviceOwnerAuthenticationWithBiometrics);
}

// Lowering or removing the guard of an item takes what using it takes.
TEST_P(KeychainProtection, ChangingTheGuardAsksLikeARead) {
    struct Case {
        const char* name;
        SecAccessControlCreateFlags newFlags;
        std::optional<std::int64_t> outcome;
        bool interactionNotAllowed;
        OSStatus expected;
        // Whether the update should prompt exactly once; otherwise the provider must record
        // nothing.
        bool asked;
    };
    // Every row starts from an item guarded by the current biometry set. The last row sets those
    // same flags again, which lowers nothing and so must pass without a prompt.
    const Case cases[] = {
        {"removed, user cancels", 0, LAErrorUserCancel, false, errSecUserCanceled, true},
        {"lowered to the passcode, not verified", kSecAccessControlDevicePasscode, LAErrorAuthenticationFailed,
         false, errSecAuthFailed, true},
        {"removed, may not ask", 0, std::nullopt, true, errSecInteractionNotAllowed, false},
        {"removed, verified", 0, std::nullopt, false, errSecSuccess, true},
        {"unchanged", kSecAccessControlBiometryCurrentSet, std::nullopt, false, errSecSuccess, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round finds nothing to delete. After a refused row the item is still guarded
        // and no provider is installed, yet deletion must succeed: removing an item needs no
        // presence.
        const OSStatus cleared = keychain_->deleteMatching(genericPassword("svc", "secret"));
        ASSERT_TRUE(cleared == errSecSuccess || cleared == errSecItemNotFound) << cleared;
        addProtected(kSecAccessControlBiometryCurrentSet);
        auto presence = std::make_shared<ScriptedUserPresenceProvider>();
        presence->enqueueOutcome(c.outcome);
        ScopedUserPresenceProvider installed(presence);

        KeychainQuery query = genericPassword("svc", "secret");
        // The context belongs to the query because it answers for the guard the item has now; a
        // context in the changes would describe the new guard.
        query.authenticationContext = std::make_shared<LAContext>();
        query.authenticationContext->setInteractionNotAllowed(c.interactionNotAllowed);
        query.operationPrompt = "Change the secret's protection";
        KeychainQuery changes;
        changes.accessControl = accessControl(c.newFlags);
        EXPECT_EQ(keychain_->update(query, changes), c.expected);
        EXPECT_EQ(presence->evaluations().size(), c.asked ? 1u : 0u);

        // Refused: the item is guarded as before.
        KeychainQuery attributes = genericPassword("svc", "secret");
        attributes.returnAttributes = true;
        std::vector<KeychainItem> items;
        ASSERT_EQ(keychain_->copyMatching(attributes, &items), errSecSuccess);
        // Success must show the new flags, any refusal the old ones. For "removed, user cancels"
        // that means the biometry flag, not 0.
        EXPECT_EQ(items.at(0).attributes->accessControl->flags(),
                  c.expected == errSecSuccess ? c.newFlags : kSecAccessControlBiometryCurrentSet);
    }
}

TEST_P(KeychainProtection, ChangingTheGuardOfAKeyAsksLikeSigning) {
    makeProtectedKey(kSecAccessControlBiometryCurrentSet);
    ScopedUserPresenceProvider installed(presence_);
    KeychainQuery query;
    query.itemClass = kSecClassKey;
    query.setApplicationTag("uv-key");
    KeychainQuery changes;
    changes.accessControl = accessControl(0);

    // One outcome for each request: this one is used up by the update, and the signature below
    // needs its own.
    presence_->enqueueOutcome(LAErrorUserCancel);
    EXPECT_EQ(keychain_->update(query, changes), errSecUserCanceled);
    // The key is read again so that its guard is the stored one after the refused update. Reading
    // it prompts nobody.
    auto key = readKey(nullptr);
    ASSERT_TRUE(key);
    presence_->enqueueOutcome(LAErrorUserCancel);
    EXPECT_FALSE(key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, Bytes{1}))
        << "the key still asks for the user";
    // One evaluation for the refused update and one for the refused signature.
    EXPECT_EQ(presence_->evaluations().size(), 2u);

    presence_->enqueueOutcome(std::nullopt);
    EXPECT_EQ(keychain_->update(query, changes), errSecSuccess);
    key = readKey(nullptr);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, Bytes{1}));
    // The approved update is the third evaluation. The last signature must not add a fourth; its
    // success alone proves little, because the scripted provider also approves when no outcome is
    // queued.
    EXPECT_EQ(presence_->evaluations().size(), 3u);
}

TEST_P(KeychainProtection, ChangingAnApplicationPasswordNeedsTheOldOne) {
    addProtected(kSecAccessControlApplicationPassword, passwordContext("correct"));
    KeychainQuery changes;
    // The flags equal the old ones but the password differs, which counts as changing the guard.
    // The query carries no context, so the old password is never shown and the update fails.
    changes.accessControl = accessControl(kSecAccessControlApplicationPassword);
    changes.authenticationContext = passwordContext("chosen by someone else");
    EXPECT_EQ(keychain_->update(genericPassword("svc", "secret"), changes), errSecAuthFailed);

    KeychainQuery lowered;
    lowered.accessControl = accessControl(0);
    // Here the old password is offered, in the query where it belongs, but it is the wrong one.
    KeychainQuery withWrongPassword = genericPassword("svc", "secret");
    withWrongPassword.authenticationContext = passwordContext("wrong");
    EXPECT_EQ(keychain_->update(withWrongPassword, lowered), errSecAuthFailed);
    // Neither refused update may have replaced the password or damaged the data.
    EXPECT_EQ(readData(passwordContext("correct")), errSecSuccess);

    // Writing the item again with its own password changes nothing that needs asking.
    KeychainQuery rewritten;
    rewritten.accessControl = accessControl(kSecAccessControlApplicationPassword);
    // This password sits in the changes, yet it matches the one in force, so the update passes
    // although the query carries none.
    rewritten.authenticationContext = passwordContext("correct");
    rewritten.valueData = bytesFromString("s3cret");
    EXPECT_EQ(keychain_->update(genericPassword("svc", "secret"), rewritten), errSecSuccess);

    // The right password in the query allows the guard to be dropped; after that the data can be
    // read with no context at all.
    KeychainQuery withPassword = genericPassword("svc", "secret");
    withPassword.authenticationContext = passwordContext("correct");
    EXPECT_EQ(keychain_->update(withPassword, lowered), errSecSuccess);
    EXPECT_EQ(readData(nullptr), errSecSuccess);
}

TEST_P(KeychainProtection, ApplicationPasswordGuardsData) {
    // Without a credential there is nothing to protect the item with, so the add itself fails. It
    // uses another account name, which keeps it apart from the item added next.
    EXPECT_EQ(keychain_->add([&] {
        KeychainQuery query = genericPassword("svc", "no-credential");
        query.accessControl = accessControl(kSecAccessControlApplicationPassword);
        return query;
    }()),
              errSecAuthFailed);

    addProtected(kSecAccessControlApplicationPassword, passwordContext("correct"));
    EXPECT_EQ(readData(passwordContext("correct")), errSecSuccess);
    EXPECT_EQ(readData(passwordContext("wrong")), errSecAuthFailed);
    // A null context offers no password, and gives the same status as a wrong one.
    EXPECT_EQ(readData(nullptr), errSecAuthFailed);
}

TEST_P(KeychainProtection, KeyUseAsksTheContextItWasReadWith) {
    makeProtectedKey(kSecAccessControlBiometryCurrentSet);
    ScopedUserPresenceProvider installed(presence_);
    const Bytes message = bytesFromString("");

    // Reading the reference asks nobody, even when the user may not be asked.
    auto quiet = std::make_shared<LAContext>();
    quiet->setInteractionNotAllowed(true);
    auto key = readKey(quiet);
    ASSERT_TRUE(key);
    EXPECT_TRUE(presence_->evaluations().empty());

    auto refused = key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message);
    ASSERT_FALSE(refused);
    // Using a key reports LocalAuthentication errors, unlike a data read, where the same situation
    // gives errSecInteractionNotAllowed.
    EXPECT_EQ(refused.error().domain(), kLAErrorDomain);
    EXPECT_EQ(refused.error().code(), LAErrorNotInteractive);

    // The key still has the context that forbids interaction, so two reasons to refuse now apply.
    // The lockout is the one reported: whether the policy can be evaluated is decided first.
    presence_->setCanEvaluate(LAPolicy::deviceOwnerAuthenticationWithBiometrics, LAErrorBiometryLockout);
    EXPECT_EQ(key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message).error().code(),
              LAErrorBiometryLockout);
    // Clears the lockout, otherwise the interactive attempts below would fail before reaching the
    // prompt.
    presence_->setCanEvaluate(LAPolicy::deviceOwnerAuthenticationWithBiometrics, std::nullopt);

    // The guard is the same and only the context differs, so from here on signing may prompt.
    auto interactive = readKey(std::make_shared<LAContext>());
    presence_->enqueueOutcome(LAErrorUserCancel);
    EXPECT_EQ(interactive->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message).error().code(),
              LAErrorUserCancel);
    // The same reference is tried again after the cancel: one refusal must not make it unusable.
    presence_->enqueueOutcome(std::nullopt);
    auto signature = interactive->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(interactive->copyPublicKey()->verifySignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message,
                                                              signature.value()));
}

TEST_P(KeychainProtection, ReuseWindowSkipsTheSecondPrompt) {
    makeProtectedKey(kSecAccessControlBiometryAny);
    ScopedUserPresenceProvider installed(presence_);
    auto context = std::make_shared<LAContext>();
    // Given in seconds, long enough for both signatures below to fall within one window.
    context->setTouchIDAuthenticationAllowableReuseDuration(60);
    auto key = readKey(context);
    ASSERT_TRUE(key);
    // Nothing is queued, so the provider approves on its own; only the evaluation count tells
    // whether the second signature prompted.
    EXPECT_TRUE(key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, Bytes{1}));
    EXPECT_TRUE(key->createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, Bytes{2}));
    // Two signatures, one prompt. The reuse hangs on the context, which both calls share through
    // the one key reference.
    EXPECT_EQ(presence_->evaluations().size(), 1u);
}

TEST_P(KeychainProtection, AccessControlFlagsReadBack) {
    // Covers no flags, single flags and combinations. A 0 must come back as an access control with
    // no flags, not as a missing one, since the check below dereferences it.
    const SecAccessControlCreateFlags table[] = {
        0,
        kSecAccessControlBiometryCurrentSet,
        kSecAccessControlBiometryAny,
        kSecAccessControlUserPresence,
        kTouchIdOrPassword,
        kSecAccessControlPrivateKeyUsage | kSecAccessControlBiometryCurrentSet};
    int index = 0;
    for (auto flags : table) {
        KeyGenerationParameters parameters;
        // Each key gets its own tag, tag-0 to tag-5, so the search in a round can match only the
        // key made in that round.
        parameters.attributes.setApplicationTag("tag-" + std::to_string(index++));
        parameters.privateKeyAttributes.isPermanent = true;
        parameters.privateKeyAttributes.accessControl =
            SecAccessControl::createWithFlags(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, flags).value();
        ASSERT_TRUE(keychain_->createRandomKey(parameters));

        KeychainQuery query;
        query.itemClass = kSecClassKey;
        query.applicationTag = parameters.attributes.applicationTag;
        query.returnAttributes = true;
        std::vector<KeychainItem> items;
        ASSERT_EQ(keychain_->copyMatching(query, &items), errSecSuccess);
        const auto& attributes = *items.at(0).attributes;
        EXPECT_EQ(attributes.accessControl->flags(), flags);
        // The accessibility was given only inside the access control, but must also appear as an
        // attribute of its own.
        EXPECT_EQ(attributes.accessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
        // The parameters name neither type nor size, so this and the next check pin the defaults:
        // a 256-bit elliptic curve key.
        EXPECT_EQ(attributes.keyType, kSecAttrKeyTypeECSECPrimeRandom);
        EXPECT_EQ(attributes.keySizeInBits, 256);
        EXPECT_EQ(attributes.canSign, true);
    }
}

TEST_P(KeychainProtection, NoSecureHardware) {
    EXPECT_FALSE(Keychain::isSecureEnclaveAvailable());
    KeyGenerationParameters parameters;
    // Asking for the Secure Enclave where there is none must fail, not fall back to a software key
    // the caller would take for a hardware one.
    parameters.attributes.tokenId = kSecAttrTokenIDSecureEnclave;
    parameters.privateKeyAttributes.isPermanent = true;
    auto refused = keychain_->createRandomKey(parameters);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), errSecUnimplemented);

    // Without the token the same keychain does make keys, and they must report that no hardware
    // backs them.
    auto key = keychain_->createRandomKey({});
    ASSERT_TRUE(key);
    EXPECT_FALSE(key.value().isHardwareBacked());
}

TEST(SecAccessControlTest, RejectsUnknownFlagsAndBothConjunctions) {
    // A valid combination first, so that the refusals below cannot come from rejecting every
    // combined value.
    EXPECT_TRUE(SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlocked, kTouchIdOrPassword));
    // The first value sets only bit 20, 1048576, which is not accepted as a flag. The second joins
    // two flags that contradict each other, as constraints are combined either by "or" or by
    // "and".
    for (SecAccessControlCreateFlags flags :
         {SecAccessControlCreateFlags{1u << 20}, kSecAccessControlOr | kSecAccessControlAnd}) {
        auto result = SecAccessControl::createWithFlags(kSecAttrAccessibleWhenUnlocked, flags);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().domain(), kOSStatusErrorDomain);
        EXPECT_EQ(result.error().code(), errSecParam);
    }
}

// Runs every TEST_P above once for each backend, with backendName labelling the runs. A backend
// added to allBackends() is covered with no change here; the plain TEST takes no parameter and
// runs once.
INSTANTIATE_TEST_SUITE_P(Stores, KeychainProtection, ::testing::ValuesIn(testing::allBackends()), testing::backendName);

}  // namespace
}  // namespace platform
