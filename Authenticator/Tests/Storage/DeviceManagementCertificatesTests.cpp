// The keychain's certificate operations over identities made by the openssl command line; the org's issuer
// values come from its own tooling (IntegrationTests/peers/device_management.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/KeyCertificate.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
using velk::logger::VelkLoggerLogLevel;

class DeviceManagementCertificatesTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (folder_.path() / name).string(); }

    std::string run(const std::vector<std::string>& arguments) const {
        const auto result = runCommand(arguments, CommandOptions(ErrorOutput::merge).workingIn(folder_.path()));
        EXPECT_TRUE(result.succeeded()) << arguments[0] << " " << arguments[1] << ": " << result.output;
        return result.output;
    }

    // A self-signed RSA identity for the -subj text, as "<name>.pem" and "<name>.key".
    platform::Identity makeIdentity(const std::string& name, const std::string& subject) const {
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file(name + ".key"), "-out",
             file(name + ".pem"), "-days", "2", "-subj", subject});
        auto pair = readBinaryFile(file(name + ".key"));
        const auto pem = readBinaryFile(file(name + ".pem"));
        pair.insert(pair.end(), pem.begin(), pem.end());
        std::optional<platform::Identity> identity;
        if (platform::pemIdentityImport(pair, &identity) != platform::errSecSuccess) {
            throw std::runtime_error("no identity " + name);
        }
        return *identity;
    }

    platform::Certificate addIdentity(const std::string& name, const std::string& subject) {
        const auto identity = makeIdentity(name, subject);
        EXPECT_EQ(fixture_.keychain_->addIdentity(identity, {}), platform::errSecSuccess);
        return identity.certificate;
    }

    // What the org sends as "issuerDN" for the issuer of "<name>.pem".
    std::string orgIssuerDN(const std::string& name) const {
        auto text = run({VELK_PYTHON, peerScript("device_management.py").string(), "issuer-dn", file(name + ".pem")});
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    std::vector<std::string> loggedTexts(const std::string& category) const {
        std::vector<std::string> texts;
        for (const auto& entry : fixture_.logger_->entries()) {
            if (entry.eventName == category) texts.push_back(entry.message.value_or(""));
        }
        return texts;
    }

    TemporaryDirectory folder_{"quarnel-mdm"};
    testing::StoreFixture fixture_;
    std::shared_ptr<KeychainManager> keychain_ =
        fixture_.keyStore("default", EncryptionType::eceisAESGCM, std::nullopt);
};

TEST_F(DeviceManagementCertificatesTest, SubjectNamesFollowTheAttributeTable) {
    struct Case {
        const char* subject;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/O=Acme/CN=Mac 1", "CN=Mac 1, O=Acme"},
        {"/O=org/OU=first/OU=second", "OU=first, OU=second, O=org"},
        {"/CN=Mac 1/O=Acme\\, Inc", "CN=Mac 1, O=\"Acme, Inc\""},
        {"/C=US/DC=example/emailAddress=it@example.com/L=Bern/title=Boss", "L=Bern, C=US, E=it@example.com, DC=example"},
        {"/title=Boss/postalCode=3000", ""},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].subject);
        const auto certificate = makeIdentity("subject" + std::to_string(index), cases[index].subject).certificate;
        EXPECT_EQ(keychain_->getSubjectName(certificate), cases[index].expected);
        EXPECT_EQ(keychain_->getValidityNotBefore(certificate),
                  certificate.notValidBefore()->timeIntervalSinceReferenceDate());
    }
}

TEST_F(DeviceManagementCertificatesTest, CertificatesAreFoundByTheOrgsIssuerValue) {
    EXPECT_TRUE(keychain_->getCertForMatchingCA("anything").empty());
    EXPECT_TRUE(loggedTexts("Management Hint").empty());

    const std::string longIssuer =
        "/O=" + std::string(60, 'O') + "/OU=" + std::string(60, 'U') + "/CN=" + std::string(60, 'C');
    const auto first = addIdentity("first", "/O=Acme/CN=Device CA");
    addIdentity("other", "/O=Acme/CN=Another CA");
    const auto second = addIdentity("second", "/O=ACME/CN=device  ca");
    const auto longNamed = addIdentity("long", longIssuer);
    makeIdentity("unkeyed", "/O=Acme/CN=Device CA");  // not in the keychain with a key
    run({"openssl", "x509", "-in", file("unkeyed.pem"), "-outform", "DER", "-out", file("unkeyed.der")});
    platform::KeychainQuery bare;
    bare.itemClass = platform::kSecClassCertificate;
    bare.valueData = readBinaryFile(file("unkeyed.der"));
    ASSERT_EQ(fixture_.keychain_->add(bare), platform::errSecSuccess);

    const std::string wanted = orgIssuerDN("first");
    EXPECT_EQ(keychain_->getCertForMatchingCA(wanted), (std::vector<platform::Certificate>{first, second}));
    // The name over 127 bytes has a DER length byte that is no text; it matches all the same.
    EXPECT_EQ(keychain_->getCertForMatchingCA(orgIssuerDN("long")), std::vector<platform::Certificate>{longNamed});

    // Base64 broken by a line break names no issuer.
    const std::string broken = wanted.substr(0, 8) + "\n" + wanted.substr(8);
    EXPECT_TRUE(keychain_->getCertForMatchingCA(broken).empty());
    EXPECT_EQ(loggedTexts("Get Base64 Decoded String"), std::vector<std::string>{"Invalid base64 encoded string"});
}

TEST_F(DeviceManagementCertificatesTest, KeysAndBytesOfACertificate) {
    const auto keyed = addIdentity("keyed", "/CN=keyed");
    const auto unkeyed = makeIdentity("unkeyed", "/CN=unkeyed").certificate;
    ASSERT_TRUE(keychain_->fetchPrivateKey(keyed));
    EXPECT_FALSE(keychain_->fetchPrivateKey(unkeyed));
    EXPECT_EQ(loggedTexts("Encryption Keys"),
              std::vector<std::string>{"Failed to create Identity reference for given cerificate with error -25300"});

    EXPECT_EQ(keychain_->getCertData(keyed), keyed.data());
    try {
        (void)keychain_->getCertData(std::nullopt);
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
    const std::vector<Case> cases = {
        {platform::encoding::base64Encode(platform::bytesFromString("Zürich")), "Zürich", {}},
        {platform::encoding::base64Encode(platform::Bytes{0x41, 0xff}), "",
         {"Unable to parse challenge first try", "Unable to parse challenge second try"}},
        {"QUJD\nRA==", "", {"Invalid base64 encoded string"}},
    };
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
