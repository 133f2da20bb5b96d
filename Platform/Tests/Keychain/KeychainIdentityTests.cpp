// Identities in the keychain: files made by the openssl command line, signatures verified by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "IntegrationTests/Support/TestIdentities.h"
#include "Platform/KeyCertificate.h"
#include "Platform/Keychain.h"
#include "Platform/ManagedIdentities.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace quarnel::testsupport;
using testing::fileKeyOptions;
using testing::makeKeychain;

// Carries identities made by openssl through import, storage and lookup in a keychain backed by a
// database file, and hands what the stored keys sign back to openssl. identities_ supplies the
// key, certificate and PKCS#12 files as well as the path of the database. Import yields an
// Identity in memory, addIdentity puts it in the keychain, and from then on a certificate reaches
// its private key only by a search on its public key's label. The last test fills the keychain
// from a folder instead, and compares the two after each change.
class KeychainIdentityTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return identities_.file(name); }
    void run(const std::vector<std::string>& arguments) const { identities_.run(arguments); }
    // The name is both the file stem and the common name, so two identities made in one test have
    // different subjects.
    void makeIdentity(const std::string& name) const { identities_.make(name, "/CN=" + name + "/O=Acme"); }

    // Reads name.key and name.pem, so makeIdentity must have run for that name first; the result
    // is name.p12.
    void exportPkcs12(const std::string& name, const std::string& passphrase, bool legacy) const {
        std::vector<std::string> arguments{"openssl",           "pkcs12",   "-export",           "-inkey",
                                           file(name + ".key"), "-in",      file(name + ".pem"), "-out",
                                           file(name + ".p12"), "-passout", "pass:" + passphrase};
        // Makes openssl encrypt the file with its older algorithms, which an importer has to
        // handle apart from the current ones.
        if (legacy) arguments.push_back("-legacy");
        run(arguments);
    }

    // The certificates a search finds (canSign as given, or not asked), oldest first.
    std::vector<KeychainItem> certificates(std::optional<bool> canSign = std::nullopt) const {
        KeychainQuery query;
        query.itemClass = kSecClassCertificate;
        // Unset leaves the question out of the search, whereas false asks for certificates that
        // cannot sign; the two give different results.
        query.canSign = canSign;
        query.matchLimit = kSecMatchLimitAll;
        query.returnRef = true;
        query.returnAttributes = true;
        std::vector<KeychainItem> items;
        const OSStatus status = keychain_->copyMatching(query, &items);
        // Finding nothing is a valid answer and comes back as an empty vector. This must be
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(status == errSecSuccess || status == errSecItemNotFound) << status;
        return items;
    }

    // The private key a certificate leads to: the key item labelled with its public key's SHA-1.
    std::optional<KeyRef> privateKeyOf(const Certificate& certificate) const {
        KeychainQuery query;
        query.itemClass = kSecClassKey;
        query.keyClass = kSecAttrKeyClassPrivate;
        query.applicationLabel = certificate.copyKey()->applicationLabel();
        query.returnRef = true;
        std::vector<KeychainItem> items;
        // A failed search and an empty one both give nullopt, so callers can test for the absence
        // of a key as well as its presence.
        if (keychain_->copyMatching(query, &items) != errSecSuccess || items.empty()) return std::nullopt;
        return items.front().key;
    }

    // Signs with the certificate's key in the keychain; openssl checks the signature with the certificate.
    void expectKeySignsFor(const Certificate& certificate, const std::string& name) const {
        const auto key = privateKeyOf(certificate);
        // ASSERT leaves only this helper; the calling test carries on with its next step.
        ASSERT_TRUE(key) << name;
        const Bytes message = bytesFromString("signed by " + name);
        const auto signature = key->createSignature(kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256, message);
        ASSERT_TRUE(signature) << name;
        // The plain message is written, not its digest, because dgst hashes the file itself. Both
        // file names are reused, so each call overwrites the previous identity's message and
        // signature.
        writeBinaryFile(file("message"), message);
        writeBinaryFile(file("signature"), signature.value());
        // dgst -verify takes a public key rather than a certificate, so the key is first
        // extracted. Taking it from the certificate is what ties the signature to that
        // certificate.
        run({"openssl", "x509", "-in", file(name + ".pem"), "-pubkey", "-noout", "-out", file("public.pem")});
        run({"openssl", "dgst", "-sha256", "-verify", file("public.pem"), "-signature", file("signature"),
             file("message")});
    }

    // Must stay above keychain_: members are initialised in declaration order, and the keychain's
    // path comes from this one.
    TestIdentities identities_{"quarnel-identity"};
    std::shared_ptr<Keychain> keychain_ =
        makeKeychain(makeSqliteKeychainStore(fileKeyOptions(identities_.path("keychain.db"))));
};

TEST_F(KeychainIdentityTest, ImportedIdentitiesSignThroughTheirCertificate) {
    struct Case {
        const char* name;
        enum { pkcs12, legacyPkcs12, pem } form;
    };
    // Two PKCS#12 encryptions and a PEM key pair all have to end in the same state: one identity
    // stored, its key found and able to sign.
    const std::vector<Case> cases = {{"modern", Case::pkcs12}, {"legacy", Case::legacyPkcs12}, {"pair", Case::pem}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeIdentity(c.name);
        std::optional<Identity> identity;
        if (c.form == Case::pem) {
            ASSERT_EQ(pemIdentityImport(identities_.pair(c.name), &identity), errSecSuccess);
        } else {
            exportPkcs12(c.name, "s3cret", c.form == Case::legacyPkcs12);
            std::vector<Pkcs12ImportItem> items;
            const Bytes p12 = readBinaryFile(file(std::string(c.name) + ".p12"));
            EXPECT_EQ(pkcs12Import(p12, "wrong", &items), errSecAuthFailed);
            ASSERT_EQ(pkcs12Import(p12, "s3cret", &items), errSecSuccess);
            // The vector was also passed to the refused import, and must hold exactly one item
            // after both calls.
            ASSERT_EQ(items.size(), 1u);
            identity = items.front().identity;
        }
        ASSERT_TRUE(identity);
        KeychainAttributes attributes;
        attributes.label = c.name;
        ASSERT_EQ(keychain_->addIdentity(*identity, attributes), errSecSuccess);
        // Adding the same identity twice is reported as a duplicate, not accepted silently.
        EXPECT_EQ(keychain_->addIdentity(*identity, attributes), errSecDuplicateItem);
        expectKeySignsFor(identity->certificate, c.name);
    }
    // Three cases give three signing certificates; the refused second adds must not have raised
    // that number.
    EXPECT_EQ(certificates(true).size(), cases.size());
}

TEST_F(KeychainIdentityTest, OnlyCertificatesWithTheirKeyCanSign) {
    makeIdentity("keyed");
    makeIdentity("bare");
    std::optional<Identity> keyed;
    ASSERT_EQ(pemIdentityImport(identities_.pair("keyed"), &keyed), errSecSuccess);
    ASSERT_EQ(keychain_->addIdentity(*keyed, {}), errSecSuccess);

    KeychainQuery bare;
    // Stores the certificate alone, from its DER bytes, so no private key for it is ever in this
    // keychain.
    bare.itemClass = kSecClassCertificate;
    bare.valueData = identities_.der("bare");
    ASSERT_EQ(keychain_->add(bare), errSecSuccess);

    EXPECT_EQ(certificates().size(), 2u);
    // ASSERT, because front() on an empty vector is undefined. The two filters must split the
    // total of two into one and one.
    ASSERT_EQ(certificates(true).size(), 1u);
    EXPECT_EQ(certificates(true).front().certificate, keyed->certificate);
    ASSERT_EQ(certificates(false).size(), 1u);
    EXPECT_EQ(certificates(false).front().certificate->data(), *bare.valueData);

    // A key and a certificate that do not belong together are no identity.
    const Bytes barePem = readBinaryFile(file("bare.pem"));
    // Joins the key of one identity to the certificate of the other. Each part is well formed, so
    // the refusal is errSecParam, while a certificate with no key at all gives errSecDecode.
    Bytes mismatched = readBinaryFile(file("keyed.key"));
    mismatched.insert(mismatched.end(), barePem.begin(), barePem.end());
    std::optional<Identity> refused;
    EXPECT_EQ(pemIdentityImport(mismatched, &refused), errSecParam);
    EXPECT_EQ(pemIdentityImport(barePem, &refused), errSecDecode);
}

TEST_F(KeychainIdentityTest, TheKeychainMirrorsTheManagedFolder) {
    const fs::path managed = identities_.path("managed");
    const ScopedEnvironment environment("QUARNEL_MANAGED_PREFERENCES_DIR", managed.string());
    // Asked for only once the variable is set, so that the folder made here lies where the code
    // under test looks.
    const fs::path identities = ManagedIdentities::directory();
    fs::create_directories(identities);
    // Replaces whatever mode the umask left, so neither folder is writable by group or others when
    // the test starts.
    fs::permissions(managed, fs::perms::owner_all);
    fs::permissions(identities, fs::perms::owner_all);
    makeIdentity("first");
    makeIdentity("second");
    const Bytes pair = identities_.pair("first");
    writeBinaryFile(identities / "first.pem", pair);
    exportPkcs12("second", "", false);
    fs::copy_file(file("second.p12"), identities / "second.p12");
    for (const auto& name : {"first.pem", "second.p12"}) {
        fs::permissions(identities / name, fs::perms::owner_read | fs::perms::owner_write);
    }

    // Searches anew on every call, so each check sees the keychain as the latest synchronize left
    // it. Reading attributes is valid because certificates() requests them.
    auto labels = [&] {
        std::vector<std::string> found;
        for (const auto& item : certificates(true)) found.push_back(item.attributes->label.value_or(""));
        return found;
    };
    ASSERT_EQ(ManagedIdentities::synchronize(*keychain_), errSecSuccess);
    EXPECT_EQ(labels(), (std::vector<std::string>{"managed-identity:first.pem", "managed-identity:second.p12"}));
    // A second run over an unchanged folder must neither add copies nor fail on the items already
    // there.
    ASSERT_EQ(ManagedIdentities::synchronize(*keychain_), errSecSuccess);
    EXPECT_EQ(labels().size(), 2u);

    fs::remove(identities / "first.pem");
    // A file others may write is not the administrator's.
    fs::permissions(identities / "second.p12", fs::perms::group_write, fs::perm_options::add);
    // Both items go, for different reasons: one file is deleted, the other is still present but
    // group-writable. Skipping a file is no error, so the status remains errSecSuccess.
    ASSERT_EQ(ManagedIdentities::synchronize(*keychain_), errSecSuccess);
    EXPECT_TRUE(labels().empty());
    // Only the group bit is taken away, and the file's contents are untouched; that alone brings
    // the identity back.
    fs::permissions(identities / "second.p12", fs::perms::group_write, fs::perm_options::remove);
    ASSERT_EQ(ManagedIdentities::synchronize(*keychain_), errSecSuccess);
    EXPECT_EQ(labels(), std::vector<std::string>{"managed-identity:second.p12"});
    std::optional<Identity> first;
    // The label search covers certificates only and would miss a private key left behind.
    // Importing the saved pair again, without storing it, gives the certificate needed to look for
    // that key.
    ASSERT_EQ(pemIdentityImport(pair, &first), errSecSuccess);
    EXPECT_FALSE(privateKeyOf(first->certificate));
}

}  // namespace
}  // namespace platform
