// The keychain's certificate operations over identities made by the openssl command line; the org's issuer
// values come from its own tooling (IntegrationTests/peers/device_management.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/TestIdentities.h"
#include "Platform/Encoding.h"
#include "Platform/KeyCertificate.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
using velk::logger::VelkLoggerLogLevel;

// Exercises certificate operations of a keychain manager against a test keychain. Each test mints
// identities under short names, either leaving the certificate outside the keychain or storing it
// there through the storeIdentity helper, and then queries the manager. Failures are checked
// twice, by the returned value or thrown error and by the exact texts logged under a category. The
// log grows for the whole test, so its expectations depend on the order of the calls.
class DeviceManagementCertificatesTest : public ::testing::Test {
protected:
    // The certificate is not put in the keychain, so a key lookup for it finds nothing. The
    // dereference relies on the minted DER parsing.
    platform::Certificate makeCertificate(const std::string& name, const std::string& subject) const {
        identities_.make(name, subject);
        return *platform::Certificate::createWithData(identities_.der(name));
    }

    platform::Certificate addIdentity(const std::string& name, const std::string& subject) {
        return testing::storeIdentity(*fixture_.keychain_, identities_.make(name, subject));
    }

    // The name must already have been minted by one of the helpers above, since its PEM file is
    // what gets read.
    std::string orgIssuerDN(const std::string& name) const {
        return testing::orgIssuerDN(identities_.path(name + ".pem"));
    }

    // Returns the category's entries since the start of the test, oldest first. An entry without a
    // message becomes an empty string, so the count still matches.
    std::vector<std::string> loggedTexts(const std::string& category) const {
        std::vector<std::string> texts;
        for (const auto& entry : fixture_.logger_->entries()) {
            if (entry.eventName == category) texts.push_back(entry.message.value_or(""));
        }
        return texts;
    }

    TestIdentities identities_{"quarnel-mdm"};
    testing::StoreFixture fixture_;
    // Declared after fixture_ because members are initialized in declaration order and this
    // initializer uses it.
    std::shared_ptr<KeychainManager> keychain_ =
        fixture_.keyStore("default", EncryptionType::eceisAESGCM, std::nullopt);
};

TEST_F(DeviceManagementCertificatesTest, SubjectNamesFollowTheAttributeTable) {
    struct Case {
        const char* subject;
        const char* expected;
    };
    // The output order is fixed rather than the subject's: O before CN still gives CN first.
    // Repeated OUs keep their relative order, a value holding a comma is quoted, and title and
    // postalCode are dropped, so a subject of only those gives an empty string.
    const std::vector<Case> cases = {
        {"/O=Acme/CN=Mac 1", "CN=Mac 1, O=Acme"},
        {"/O=org/OU=first/OU=second", "OU=first, OU=second, O=org"},
        {"/CN=Mac 1/O=Acme\\, Inc", "CN=Mac 1, O=\"Acme, Inc\""},
        {"/C=US/DC=example/emailAddress=it@example.com/L=Bern/title=Boss",
         "L=Bern, C=US, E=it@example.com, DC=example"},
        {"/title=Boss/postalCode=3000", ""},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].subject);
        const auto certificate = makeCertificate("subject" + std::to_string(index), cases[index].subject);
        EXPECT_EQ(keychain_->getSubjectName(certificate), cases[index].expected);
        EXPECT_EQ(keychain_->getValidityNotBefore(certificate),
                  certificate.notValidBefore()->timeIntervalSinceReferenceDate());
    }
}

TEST_F(DeviceManagementCertificatesTest, CertificatesAreFoundByTheOrgsIssuerValue) {
    EXPECT_TRUE(keychain_->getCertForMatchingCA("anything").empty());
    EXPECT_TRUE(loggedTexts("Management Hint").empty());

    // Each attribute takes 71 bytes in DER, 60 of text and 11 of framing, so the name is 213 bytes
    // long and its length is written as 0x81 0xD5 instead of one byte.
    const std::string longIssuer =
        "/O=" + std::string(60, 'O') + "/OU=" + std::string(60, 'U') + "/CN=" + std::string(60, 'C');
    const auto first = addIdentity("first", "/O=Acme/CN=Device CA");
    addIdentity("other", "/O=Acme/CN=Another CA");
    // Differs from the first issuer only in letter case and a doubled space, and is still expected
    // among its matches.
    const auto second = addIdentity("second", "/O=ACME/CN=device  ca");
    const auto longNamed = addIdentity("long", longIssuer);
    platform::KeychainQuery bare;  // a certificate of the issuer without its key
    bare.itemClass = platform::kSecClassCertificate;
    // Same subject as the first identity, so only the absent key can keep it out of the result.
    bare.valueData = makeCertificate("unkeyed", "/O=Acme/CN=Device CA").data();
    ASSERT_EQ(fixture_.keychain_->add(bare), platform::errSecSuccess);

    const std::string wanted = orgIssuerDN("first");
    EXPECT_EQ(keychain_->getCertForMatchingCA(wanted), (std::vector<platform::Certificate>{first, second}));
    // The name over 127 bytes has a DER length byte that is no text; it matches all the same.
    EXPECT_EQ(keychain_->getCertForMatchingCA(orgIssuerDN("long")), std::vector<platform::Certificate>{longNamed});

    // Base64 broken by a line break names no issuer.
    const std::string broken = wanted.substr(0, 8) + "\n" + wanted.substr(8);
    EXPECT_TRUE(keychain_->getCertForMatchingCA(broken).empty());
    // Exactly one entry also shows that the successful lookups above logged nothing in this
    // category.
    EXPECT_EQ(loggedTexts("Get Base64 Decoded String"), std::vector<std::string>{"Invalid base64 encoded string"});
}

TEST_F(DeviceManagementCertificatesTest, KeysAndBytesOfACertificate) {
    const auto keyed = addIdentity("keyed", "/CN=keyed");
    const auto unkeyed = makeCertificate("unkeyed", "/CN=unkeyed");
    ASSERT_TRUE(keychain_->fetchPrivateKey(keyed));
    EXPECT_FALSE(keychain_->fetchPrivateKey(unkeyed));
    // -25300 is errSecItemNotFound. The single entry belongs to the unkeyed certificate; the keyed
    // fetch logs nothing here.
    EXPECT_EQ(loggedTexts("Encryption Keys"),
              std::vector<std::string>{"Failed to create Identity reference for given cerificate with error -25300"});

    EXPECT_EQ(keychain_->getCertData(keyed), keyed.data());
    try {
        (void)keychain_->getCertData(std::nullopt);
        // Reached only when nothing was thrown; it records the failure and leaves the test.
        FAIL() << "no error for a missing certificate";
    } catch (const VelkEncryptionError& error) {
        EXPECT_EQ(error, VelkEncryptionError::generalEncryptionError("Certificate in nil"));
    }
    EXPECT_EQ(loggedTexts("JWT"),
              std::vector<std::string>{"generalEncryptionError(status: -1, message: \"Certificate in nil\")"});
}

TEST_F(DeviceManagementCertificatesTest, Base64TextIsReadAsUtf8ThenAscii) {
    struct Case {
        std::string base64;
        std::string expected;
        std::vector<std::string> logged;
    };
    // 0xff is valid in neither UTF-8 nor ASCII, so both attempts fail and log one text each. The
    // line break stops the last case at decoding, before either attempt.
    const std::vector<Case> cases = {
        {platform::encoding::base64Encode(platform::bytesFromString("Zürich")), "Zürich", {}},
        {platform::encoding::base64Encode(platform::Bytes{0x41, 0xff}),
         "",
         {"Unable to parse challenge first try", "Unable to parse challenge second try"}},
        {"QUJD\nRA==", "", {"Invalid base64 encoded string"}},
    };
    // Counts the entries already checked, so each case compares only its own: it goes 0, 2, 3
    // after the three cases.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(keychain_->getBase64DecodedString(c.base64), c.expected);
        const auto texts = loggedTexts("Get Base64 Decoded String");
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(seen), texts.end()), c.logged);
        seen = texts.size();
    }
}

}  // namespace
}  // namespace quarnel
