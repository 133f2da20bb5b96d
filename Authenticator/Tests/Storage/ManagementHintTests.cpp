// The management hint: tokens checked by PyJWT and the openssl command line, the choice of certificate on a
// scripted keychain.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/ManagementSignalManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestIdentities.h"
#include "Platform/Encoding.h"
#include "Platform/KeyCertificate.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;

// Checks the signed tokens that prepareManagementHint() makes from a list of issuer entries. Two
// tests store real identities in the fixture's keychain, where the token is verified by a Python
// script or an EC key is refused for signing; the other two put ScriptedKeychainOps in its place
// to set keys, validity and subject names per certificate. Issuers are tried in order, and one
// that yields no signed token gives way to the next. The iss claim carries the subject name of the
// chosen certificate, so tests read from it which one won.
platform::Value issuerEntry(const std::string& issuerDN) {
    return platform::Value(platform::ValueDictionary{{"issuerDN", platform::Value(issuerDN)}});
}

// Reads the claims without checking the signature. Text that is not strict base64url gives a null
// JSON value instead of an exception.
nlohmann::json payloadOf(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    // The middle part lies between the two dots: in "aa.bb.cc" they are at 2 and 5, so two
    // characters are taken from position 3.
    const auto bytes = platform::encoding::base64UrlDecodeStrict(token.substr(first + 1, second - first - 1));
    return bytes ? nlohmann::json::parse(platform::stringFromBytes(*bytes)) : nlohmann::json();
}

class ManagementHintTest : public ::testing::Test {
protected:
    using Outcome = ValidityStart::Outcome;

    // The name becomes the file name of the PEM pair and the subject goes into the certificate, so
    // later steps can find the same identity by name.
    platform::Certificate addIdentity(const std::string& name, const std::string& subject,
                                      TestIdentities::KeyType keyType = TestIdentities::KeyType::rsa2048) {
        return testing::storeIdentity(*fixture_.keychain_, identities_.make(name, subject, keyType));
    }

    // Reads the certificate file written for this name, so addIdentity() has to run first.
    std::string orgIssuerDN(const std::string& name) const {
        return testing::orgIssuerDN(identities_.path(name + ".pem"));
    }

    // The nonce, org and factor values are fixed here and the tests expect them again in the
    // claims. A null keychain means the fixture's real one, and without a reader the validity
    // start comes from the certificate itself.
    ManagementSignalManager manager(std::vector<platform::Value> issuers,
                                    std::shared_ptr<KeychainOpsProtocol> keychain = nullptr,
                                    ValidityStartReader validity = ManagementSignalManager::certificateValidityStart) {
        return ManagementSignalManager(std::move(issuers), "nonce-1", "00o1", "fac1", keychain ? keychain : keychain_,
                                       orgs_, log_, clock_, std::move(validity));
    }

    // An entry without a message becomes an empty string, so the list keeps one text per log entry
    // and can be compared as a whole.
    std::vector<std::string> logged() const {
        std::vector<std::string> texts;
        for (const auto& entry : log_->entries()) texts.push_back(entry.message.value_or(""));
        return texts;
    }

    TestIdentities identities_{"quarnel-hint"};
    // The keychain and org storage members below are built from this fixture, and the org storage
    // also from log_, so the order of declaration matters.
    testing::StoreFixture fixture_;
    std::shared_ptr<KeychainManager> keychain_ =
        fixture_.keyStore("default", EncryptionType::eceisAESGCM, std::nullopt);
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<OrgStorageManager> orgs_ =
        std::make_shared<OrgStorageManager>(fixture_.store(), log_, fixture_.metrics_);
    // Starts at the present time because the token is also checked in another process, which does
    // not share this clock.
    ManualClock clock_{platform::Date::now()};
};

TEST_F(ManagementHintTest, TheOrgVerifiesTheTokenWithItsCertificate) {
    Org org;
    org.orgId = "00o1";
    // Stored in mixed case on purpose: the verifying script below is given the same host in lower
    // case.
    org.orgHost = "Acme.Example.com";
    orgs_->storeOrg("00o1", org, nullptr);
    addIdentity("device", "/O=Acme/CN=Mac 1");
    auto hint = manager({issuerEntry(orgIssuerDN("device"))});
    const auto token = hint.prepareManagementHint();
    ASSERT_TRUE(token);

    const auto checked =
        nlohmann::json::parse(identities_.run({VELK_PYTHON, peerScript("device_management.py").string(), "verify-hint",
                                               *token, "https://acme.example.com", "nonce-1"}));
    const auto& header = checked["header"];
    const auto& payload = checked["payload"];
    // "SHA1 Fingerprint=AB:CD:..."
    auto fingerprint =
        identities_.run({"openssl", "x509", "-in", identities_.file("device.pem"), "-noout", "-fingerprint", "-sha1"});
    // Turns "SHA1 Fingerprint=AB:CD" and its line end into "ABCD", the bare upper-case hex form
    // that kid uses.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.erase(
        std::remove_if(fingerprint.begin(), fingerprint.end(), [](char c) { return c == ':' || c == '\n'; }),
        fingerprint.end());
    EXPECT_EQ(header["alg"], "RS256");
    EXPECT_EQ(header["typ"], "JWT");
    EXPECT_EQ(header["kid"], fingerprint);
    // Both header fields name the same SHA-1 digest: kid as 40 hex digits, x5t as base64url of the
    // 20 raw bytes.
    EXPECT_EQ(header["x5t"], platform::encoding::base64UrlEncode(*platform::encoding::hexDecode(fingerprint)));
    // Only the signing certificate is sent, with no chain above it.
    EXPECT_EQ(header["x5c"].size(), 1u);
    // The subject was given to openssl as O then CN; the claim lists the parts in reverse.
    EXPECT_EQ(payload["iss"], "CN=Mac 1, O=Acme");
    EXPECT_EQ(payload["sub"], "fac1");
    // The token runs for 300 seconds from its issue, and nbf lies another 300 seconds before it to
    // allow for clocks that differ, so the whole window is 600 seconds.
    EXPECT_EQ(payload["exp"].get<std::int64_t>() - payload["iat"].get<std::int64_t>(), 300);
    EXPECT_EQ(payload["iat"].get<std::int64_t>() - payload["nbf"].get<std::int64_t>(), 300);
    EXPECT_TRUE(
        std::regex_match(payload["id"].get<std::string>(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
    // A second token from the same manager has to carry a new id; a repeated one would make two
    // hints indistinguishable.
    EXPECT_NE(payloadOf(*hint.prepareManagementHint())["id"], payload["id"]);
}

TEST_F(ManagementHintTest, AnIssuerWhoseKeyCannotSignGivesWayToTheNext) {
    // RS256 needs an RSA key, so the P-256 identity is found for its issuer but cannot sign. It is
    // listed first to force the step to the next issuer.
    const auto ecCertificate = addIdentity("ec", "/CN=EC Device CA", TestIdentities::KeyType::p256);
    addIdentity("rsa", "/CN=RSA Device CA");
    auto hint = manager({issuerEntry(orgIssuerDN("ec")), issuerEntry(orgIssuerDN("rsa"))});
    const auto token = hint.prepareManagementHint();
    ASSERT_TRUE(token);
    EXPECT_EQ(payloadOf(*token)["iss"], "CN=RSA Device CA");
    EXPECT_EQ(payloadOf(*token)["aud"], "");  // no org record
    // The caller always sees the outer error, with the signing failure inside.
    try {
        (void)hint.generate(hint.preparePayload("CN=EC Device CA"), *keychain_->fetchPrivateKey(ecCertificate),
                            ecCertificate);
        FAIL() << "a P-256 key signed RS256";
    } catch (const VelkEncryptionError& error) {
        EXPECT_EQ(error, VelkEncryptionError::generalEncryptionError("Unknown JWT string error"));
        // The cause is held as a general exception pointer, so the cast both checks its type and
        // gives access to its message; the ASSERT keeps a null from being dereferenced.
        const auto* inner = dynamic_cast<const VelkEncryptionError*>(error.underlyingError().get());
        ASSERT_TRUE(inner);
        EXPECT_EQ(*inner, VelkEncryptionError::failedToSignJWTSignature("Error signing JWT with key"));
    }
    const auto texts = logged();
    // Searches the whole log, since the failure of the first issuer is followed by the work on the
    // second.
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& text) {
                               return text.starts_with("Failed to generate the management hint JWT.") &&
                                      text.find("Unknown JWT string error") != std::string::npos;
                           }),
              texts.end());
}

// Certificates, keys and validity as a test scripts them.
class ScriptedKeychainOps : public KeychainOpsProtocol {
public:
    // One certificate with the answers given for it. No key stands for a certificate whose private
    // key is not in the keychain, and an empty name makes the subject lookup throw.
    struct Entry {
        platform::Certificate certificate;
        std::optional<platform::KeyRef> key;
        ValidityStart validity;
        std::string name;
    };
    // Returned by the CA lookup in this order, which is what decides a tie between equal validity
    // starts.
    std::vector<Entry> entries;
    bool lookupFails = false;
    // Counted before the scripted failure is thrown, so failed lookups are included.
    int lookups = 0;

    // Returns a reference into entries, so it must not be kept across a push_back, which may move
    // them.
    const Entry& entryFor(const platform::Certificate& certificate) const {
        for (const auto& entry : entries) {
            if (entry.certificate == certificate) return entry;
        }
        // Reached only with a certificate the test never listed, which is a mistake in the test
        // and not a keychain answer.
        throw std::logic_error("unknown certificate");
    }
    std::string getSubjectName(const platform::Certificate& ref) override {
        if (entryFor(ref).name.empty()) throw platform::Error("test", 1, "no subject");
        return entryFor(ref).name;
    }
    std::optional<double> getValidityNotBefore(const platform::Certificate&) override { return std::nullopt; }
    std::vector<platform::KeychainItem> getAllItems(platform::KeychainItemClass) override { return {}; }
    // Ignores the CA asked for: every listed certificate matches any issuer, so tests can pass an
    // arbitrary issuer value.
    std::vector<platform::Certificate> getCertForMatchingCA(const std::string&) override {
        ++lookups;
        if (lookupFails) throw platform::keychainStatusError(platform::errSecInteractionNotAllowed);
        std::vector<platform::Certificate> certificates;
        for (const auto& entry : entries) certificates.push_back(entry.certificate);
        return certificates;
    }
    std::optional<platform::KeyRef> fetchPrivateKey(const platform::Certificate& cert) override {
        return entryFor(cert).key;
    }
    platform::Bytes getCertData(const std::optional<platform::Certificate>& signerCert) override {
        return signerCert->data();
    }
    platform::crypto::Sha1Digest getSHA1Digest(const platform::Bytes& data) override {
        return platform::crypto::Sha1Digest::of(data);
    }
};

// Certificates and one RSA key made once for the choice table.
struct ChoiceMaterial {
    std::vector<platform::Certificate> certificates;
    std::optional<platform::KeyRef> key;
};

// All three certificates are issued for one RSA key, because the choice depends on validity and on
// having a key, not on which key it is. One key also saves two slow generations.
const ChoiceMaterial& choiceMaterial() {
    static SuiteResource<ChoiceMaterial> resource([] {
        const TestIdentities identities("quarnel-hint-choice");
        const auto key = identities.file("c.key");
        identities.run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key});
        auto material = std::make_unique<ChoiceMaterial>();
        for (const auto* name : {"c0", "c1", "c2"}) {
            identities.run({"openssl", "req", "-x509", "-key", key, "-out", identities.file(std::string(name) + ".pem"),
                            "-days", "2", "-subj", std::string("/CN=") + name});
            // Gives each name its own .key file next to its .pem, so the import can take the two
            // as a pair.
            std::filesystem::copy_file(key, identities.path(std::string(name) + ".key"));
            std::optional<platform::Identity> identity;
            if (platform::pemIdentityImport(identities.pair(name), &identity) != platform::errSecSuccess) {
                throw std::runtime_error("no identity");
            }
            material->certificates.push_back(identity->certificate);
            // Overwritten in each round, which does no harm as the three identities hold the same
            // key.
            material->key = identity->privateKey;
        }
        return material;
    });
    return resource.get();
}

// Each case lists certificates in lookup order and names the index that must sign, or none when no
// token may result. Only certificates with a private key compete; among these the greatest known
// start wins.
TEST_F(ManagementHintTest, TheLatestValidityStartAmongKeyedCertificatesWins) {
    const auto& material = choiceMaterial();
    struct Candidate {
        bool keyed;
        Outcome outcome;
        double start;
    };
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        // An index into candidates; empty means that no token is expected.
        std::optional<int> chosen;
    };
    // With starts 100 and 200 index 1 wins, and swapped index 0 does. At 100 and 100 the second is
    // not later, so index 0 stays. A keyless 300 loses to a keyed 100. Unreadable values are a
    // last resort: they win when no other certificate has a key, but yield to a known 50. A
    // missing start or one of -10 never wins, even alone.
    const std::vector<Case> cases = {
        {"later start wins", {{true, Outcome::known, 100}, {true, Outcome::known, 200}}, 1},
        {"whatever the order", {{true, Outcome::known, 200}, {true, Outcome::known, 100}}, 0},
        {"a tie keeps the first", {{true, Outcome::known, 100}, {true, Outcome::known, 100}}, 0},
        {"no key never wins", {{false, Outcome::known, 300}, {true, Outcome::known, 100}}, 1},
        {"unreadable values of the only keyed one",
         {{false, Outcome::known, 300}, {true, Outcome::valuesUnreadable, 0}},
         1},
        {"read values without a start", {{true, Outcome::missing, 0}}, std::nullopt},
        {"unreadable values give way", {{true, Outcome::valuesUnreadable, 0}, {true, Outcome::known, 50}}, 1},
        {"a start before the reference date", {{true, Outcome::known, -10}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keychain = std::make_shared<ScriptedKeychainOps>();
        // The index also picks the certificate from the shared material, which holds three, so a
        // case can have at most three candidates.
        for (std::size_t index = 0; index < c.candidates.size(); ++index) {
            const auto& candidate = c.candidates[index];
            keychain->entries.push_back({material.certificates[index],
                                         candidate.keyed ? material.key : std::nullopt,
                                         {candidate.outcome, candidate.start},
                                         "cert " + std::to_string(index)});
        }
        // The reader takes the validity from the script, not from the certificate, whose real
        // start could not be set to values like 100 or -10.
        auto hint = manager({issuerEntry("QQ==")}, keychain, [keychain](const platform::Certificate& cert) {
            return keychain->entryFor(cert).validity;
        });
        const auto token = hint.prepareManagementHint();
        if (!c.chosen) {
            EXPECT_FALSE(token);
            continue;
        }
        ASSERT_TRUE(token);
        // Names were given as "cert 0", "cert 1" and so on, so the issuer claim tells the chosen
        // index.
        EXPECT_EQ(payloadOf(*token)["iss"], "cert " + std::to_string(*c.chosen));
    }
}

TEST_F(ManagementHintTest, EntriesWithoutAnIssuerAndFailedLookupsMoveOn) {
    const auto& material = choiceMaterial();
    auto keychain = std::make_shared<ScriptedKeychainOps>();
    // The empty name makes getSubjectName() throw for this certificate; the last step of the test
    // depends on it.
    keychain->entries.push_back({material.certificates[0], material.key, {Outcome::known, 10}, ""});

    // With no issuers there is nothing to try, so not even a log line is written.
    EXPECT_FALSE(manager({}, keychain).prepareManagementHint());
    EXPECT_TRUE(logged().empty());

    // Three entries that yield no issuer: a plain string, a dictionary without the issuerDN key,
    // and one whose issuerDN is a number.
    const std::vector<platform::Value> noIssuers = {
        platform::Value("issuerDN"), platform::Value(platform::ValueDictionary{{"other", platform::Value("x")}}),
        platform::Value(platform::ValueDictionary{{"issuerDN", platform::Value(7)}})};
    EXPECT_FALSE(manager(noIssuers, keychain).prepareManagementHint());
    // Such entries are passed over before the keychain is asked.
    EXPECT_EQ(keychain->lookups, 0);
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < noIssuers.size(); ++index) {
        // Each entry leaves the same two lines, so three entries give six; the comparison below
        // also fixes their order and that nothing else is logged.
        expected.insert(expected.end(),
                        {"Found 0 matching certs", "Could not find matching certificate. Trying with next issuer"});
    }
    EXPECT_EQ(logged(), expected);

    // A failed lookup moves on; a certificate whose subject cannot be read still gives a token.
    keychain->lookupFails = true;
    EXPECT_FALSE(manager({issuerEntry("QQ==")}, keychain).prepareManagementHint());
    EXPECT_TRUE(logged().back().starts_with("Failed to find cert for matching CA : ")) << logged().back();
    keychain->lookupFails = false;
    const auto token = manager({issuerEntry("QQ==")}, keychain).prepareManagementHint();
    ASSERT_TRUE(token);
    // The unreadable subject leaves an empty issuer claim instead of stopping the token.
    EXPECT_EQ(payloadOf(*token)["iss"], "");
}

}  // namespace
}  // namespace quarnel
