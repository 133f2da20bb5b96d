/*
 * Checks RSA key handling and RS256/384/512 tokens against results from two independent tools, the
 * openssl command line and PyJWT. The fixture makes its key files once and shares them, while each
 * test gets a fresh in-memory keychain. Keys go in as raw modulus and exponent, DER, PEM,
 * certificate or PKCS#12, and are compared through their external form with the PKCS#1 DER that
 * openssl wrote for the same key. Storage tests run against a caller's store or, when none is
 * passed, the keychain installed in SetUp. The last tests carry imported keys on to signing and
 * verifying whole tokens, in both directions between this code and PyJWT.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkJWT/RSAKey.h"
#include "VelkJWT/RSAPKCS1.h"

namespace velk::jwt {
namespace {

using platform::Bytes;
using namespace quarnel::testsupport;

// Runs a program of the test's setup (its standard error unheard); its output, or an exception when it fails.
std::string checkedCommand(const std::vector<std::string>& arguments) {
    // The error text reads the first two arguments, so callers must pass a program and at least
    // one argument. With fewer, a failing command would surface as std::out_of_range from at(1).
    const auto result = runCommand(arguments, ErrorOutput::discard);
    if (!result.succeeded()) throw std::runtime_error("command failed: " + arguments.at(0) + " " + arguments.at(1));
    return result.output;
}

// A caller's key store in memory, counting writes.
class MemoryKeyStore : public PublicKeyStorageProtocol {
public:
    // The refusal comes before the count and the map write, so a refused save leaves both saves
    // and entries as they were.
    void save(const Bytes& data, const std::string& identifier) override {
        if (failWrites) throw platform::Error("test.keystore", 1, "write refused");
        ++saves;
        entries[identifier] = data;
    }
    // A refused read and a missing entry both throw, with codes 2 and 3. Callers of this store see
    // an exception in either case, never an empty result.
    Bytes data(const std::string& identifier) override {
        if (failReads) throw platform::Error("test.keystore", 2, "read refused");
        const auto entry = entries.find(identifier);
        if (entry == entries.end()) throw platform::Error("test.keystore", 3, "nothing stored");
        return entry->second;
    }
    // erase returns how many entries it removed, so 0 means the identifier was unknown, which is
    // an error here as it is in the keychain.
    void deleteWith(const std::string& identifier) override {
        if (failWrites) throw platform::Error("test.keystore", 1, "write refused");
        if (entries.erase(identifier) == 0) throw platform::Error("test.keystore", 3, "nothing stored");
    }

    // Public so that tests can plant, change or inspect stored bytes without going through RSAKey.
    std::map<std::string, Bytes> entries;
    int saves = 0;
    bool failReads = false;
    bool failWrites = false;
};

// Keys, certificates and PKCS#12 files made by the openssl command line once for the suite.
class RSAKeyTest : public ::testing::Test {
protected:
    // Made by the first test: a key that cannot be made fails the tests instead of skipping them.
    static std::unique_ptr<TemporaryDirectory> makeKeyFiles() {
        // The unique_ptr owns the directory from the start, so an exception from any openssl call
        // below still destroys it.
        auto folder = std::make_unique<TemporaryDirectory>();
        const auto at = [&folder](const std::string& name) { return (*folder / name).string(); };
        // Puts the program name in front, so the subcommand becomes argument 1 and appears in the
        // exception text if the command fails.
        const auto openssl = [](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), "openssl");
            checkedCommand(arguments);
        };
        openssl({"genrsa", "-out", at("key.pem"), "2048"});
        openssl({"genrsa", "-out", at("other.pem"), "2048"});
        // Exponent 3 gives a one-octet exponent INTEGER, and the 1024-bit modulus needs only one
        // octet after 0x81 in its length, unlike the 2048-bit keys with 0x82.
        openssl({"genrsa", "-3", "-out", at("small3.pem"), "1024"});
        // 2047 bits still fill 256 octets, but the top bit of the first one is clear, so minimal
        // DER needs no leading zero for this modulus.
        openssl({"genrsa", "-out", at("odd.pem"), "2047"});
        // Every RSA key gets both public forms: the bare PKCS#1 structure, and the same structure
        // wrapped in a SubjectPublicKeyInfo.
        for (const std::string name : {"key", "other", "small3", "odd"}) {
            openssl({"rsa", "-in", at(name + ".pem"), "-RSAPublicKey_out", "-outform", "DER", "-out",
                     at(name + "-pkcs1.der")});
            openssl({"rsa", "-in", at(name + ".pem"), "-pubout", "-outform", "DER", "-out", at(name + "-spki.der")});
        }
        openssl({"rsa", "-in", at("key.pem"), "-pubout", "-out", at("key-spki.pem")});
        openssl({"rsa", "-in", at("key.pem"), "-RSAPublicKey_out", "-out", at("key-pkcs1.pem")});
        // The certificate is self-signed with key.pem, so a key taken out of it must equal
        // key-pkcs1.der.
        openssl({"req", "-x509", "-new", "-key", at("key.pem"), "-subj", "/CN=velk-test", "-days", "1", "-out",
                 at("cert.pem")});
        openssl({"x509", "-in", at("cert.pem"), "-outform", "DER", "-out", at("cert.der")});
        // The list ends in "-out", so whatever is appended must begin with the file name; further
        // options such as -legacy can only follow it.
        const std::vector<std::string> p12 = {"pkcs12",       "-export",  "-inkey",        at("key.pem"), "-in",
                                              at("cert.pem"), "-passout", "pass:p12-pass", "-out"};
        openssl(concatenated(p12, {at("modern.p12")}));
        // -legacy makes openssl protect the file with its older PKCS#12 algorithms, so the import
        // is tried with both kinds of encryption.
        openssl(concatenated(p12, {at("legacy.p12"), "-legacy"}));
        // Without a private key there is no identity in the file, although it opens with the right
        // passphrase.
        openssl({"pkcs12", "-export", "-nokeys", "-in", at("cert.pem"), "-passout", "pass:p12-pass", "-out",
                 at("certonly.p12")});
        // An elliptic curve key has the same outer SubjectPublicKeyInfo shape but another
        // algorithm identifier, which makes it the counterexample for header stripping.
        openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", at("ec.pem")});
        openssl({"ec", "-in", at("ec.pem"), "-pubout", "-outform", "DER", "-out", at("ec-spki.der")});
        return folder;
    }
    static void TearDownTestSuite() { directory.reset(); }

    // The key files are requested first, then a new keychain store is made for each test, so items
    // left under a tag by one test cannot be seen by another.
    void SetUp() override {
        directory.get();
        keychain_ = std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                         std::vector<std::string>{"TESTTEAM.group.velk.test"});
        // While this object lives, RSAKey calls that are given no store work on keychain_, which
        // is why keychainItems can look there for what they wrote.
        scopedKeychain_ = std::make_unique<platform::ScopedStandardKeychain>(keychain_);
    }
    void TearDown() override { scopedKeychain_.reset(); }

    static Bytes file(const std::string& name) { return readBinaryFile(*directory / name); }
    static std::string path(const std::string& name) { return (*directory / name).string(); }
    // Takes the first list by value, so the shared p12 arguments stay unchanged and can be
    // extended twice.
    static std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

    // openssl prints "Modulus=" followed by hex digits and a line end. The label and the line end
    // are cut off before decoding, and the result has no DER leading zero, so pkcs1DER has to
    // supply it.
    static Bytes modulusOf(const std::string& pemName) {
        std::string text = checkedCommand({"openssl", "rsa", "-in", path(pemName), "-noout", "-modulus"});
        text = text.substr(text.find('=') + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return platform::encoding::hexDecode(text).value();
    }

    // Two keys are compared by these bytes, whatever form each was imported from.
    static Bytes externalForm(const RSAKey& key) { return key.value.copyExternalRepresentation().value(); }

    // The keychain items under a tag, with their stored bytes.
    std::vector<platform::KeychainItem> keychainItems(const std::string& tag) {
        // The query comes from RSAKey itself, so it finds the same items that RSAKey stores.
        // Asking for all matches matters: a default limit could hide a duplicate under the tag.
        platform::KeychainQuery query = RSAKey::keyQuery(tag);
        query.returnData = true;
        query.matchLimit = platform::kSecMatchLimitAll;
        std::vector<platform::KeychainItem> items;
        const platform::OSStatus status = keychain_->copyMatching(query, &items);
        // Finding nothing is a normal answer and leaves the list empty; any other status fails the
        // test and is printed.
        EXPECT_TRUE(status == platform::errSecSuccess || status == platform::errSecItemNotFound) << status;
        return items;
    }

    static inline SuiteResource<TemporaryDirectory> directory{&makeKeyFiles};
    std::shared_ptr<platform::Keychain> keychain_;
    // Declared after keychain_, so even without TearDown it would be destroyed before this
    // fixture's reference to the keychain.
    std::unique_ptr<platform::ScopedStandardKeychain> scopedKeychain_;
};

// Gives the code of the E that the operation throws, or nullopt when it throws nothing, so
// comparing with an expected code also fails on unexpected success. An exception of another type
// passes through and fails the test. E must be named by the caller; F is deduced.
template <class E, class F>
std::optional<typename E::Code> errorCodeOf(F&& operation) {
    try {
        operation();
    } catch (const E& error) {
        return error.errorCode();
    }
    return std::nullopt;
}

// --- PKCS#1 from modulus and exponent -----------------------------------------------------------

TEST_F(RSAKeyTest, Pkcs1DerEqualsOpensslRSAPublicKeyOut) {
    // The comparison is byte for byte, so it covers the length octets, the added leading zero and
    // the exponent together.
    EXPECT_EQ(RSAKey::pkcs1DER(modulusOf("key.pem"), {0x01, 0x00, 0x01}), file("key-pkcs1.der"));
    EXPECT_EQ(RSAKey::pkcs1DER(modulusOf("small3.pem"), {0x03}), file("small3-pkcs1.der"));

    // A 2047-bit modulus starts below 0x80 and still gets a leading zero, which the key layer reads.
    const Bytes oddModulus = modulusOf("odd.pem");
    // Guards the premise of this case: with a first octet of 0x80 or more the zero would be
    // required anyway and the test would show nothing.
    ASSERT_LT(oddModulus.front(), 0x80);
    MemoryKeyStore store;
    const RSAKey odd = RSAKey::importKey(oddModulus, {0x01, 0x00, 0x01}, "com.velk.jwt.odd", &store);
    // Octet 8 is the first of the modulus value, after a four-octet SEQUENCE header and a
    // four-octet INTEGER header.
    EXPECT_EQ(store.entries["com.velk.jwt.odd"][8], 0x00);  // 30 82 01 0A 02 82 01 00 | 00
    // openssl writes this modulus without the extra zero, so the stored bytes and the key's
    // external form differ here, and only the external form equals the file.
    EXPECT_EQ(externalForm(odd), file("odd-pkcs1.der"));
}

// Lengths below 128 are a single octet. From 128 on, the first octet is 0x80 plus the number of
// length octets, which follow with the highest first: 65536 is 0x010000, three octets, hence 83 01
// 00 00.
TEST(RSAKeyDer, LengthOctetsAndIntegerLayout) {
    const std::map<std::size_t, Bytes> lengths = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
    };
    for (const auto& [length, octets] : lengths) EXPECT_EQ(RSAKey::derLengthOctets(length), octets) << length;

    // A 4096-bit modulus with its top bit set, exponent 65537.
    const Bytes der4096 = RSAKey::pkcs1DER(Bytes(512, 0xC1), {0x01, 0x00, 0x01});
    // The modulus takes 512 octets plus the leading zero, 513 or 0x0201. The SEQUENCE holds 4 +
    // 513 + 5 = 522 octets, or 0x020A.
    EXPECT_EQ(Bytes(der4096.begin(), der4096.begin() + 9),
              (Bytes{0x30, 0x82, 0x02, 0x0A, 0x02, 0x82, 0x02, 0x01, 0x00}));
    EXPECT_EQ(Bytes(der4096.end() - 5, der4096.end()), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
    EXPECT_EQ(der4096.size(), 4u + 5u + 512u + 5u);

    // Leading zero: added for any non-zero first octet, never doubled; the exponent is left alone.
    EXPECT_EQ(RSAKey::pkcs1DER({0x00, 0x90}, {0x80}), (Bytes{0x30, 0x07, 0x02, 0x02, 0x00, 0x90, 0x02, 0x01, 0x80}));
    // 7F would be positive without help, yet it gets the zero: the modulus becomes 02 03 00 7F 01
    // and the exponent 02 01 03, eight octets in all.
    EXPECT_EQ(RSAKey::pkcs1DER({0x7F, 0x01}, {0x03}),
              (Bytes{0x30, 0x08, 0x02, 0x03, 0x00, 0x7F, 0x01, 0x02, 0x01, 0x03}));
    // Empty input has no first octet to look at, so no zero is added and both INTEGERs have length
    // 0.
    EXPECT_EQ(RSAKey::pkcs1DER({}, {}), (Bytes{0x30, 0x04, 0x02, 0x00, 0x02, 0x00}));
}

// --- SubjectPublicKeyInfo header ------------------------------------------------------------------

TEST_F(RSAKeyTest, StripsOnlyAnRSASubjectPublicKeyInfoHeader) {
    const Bytes spki = file("key-spki.der");
    const Bytes pkcs1 = file("key-pkcs1.der");
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(spki), pkcs1);
    // A key already in PKCS#1 form passes through unchanged, so callers can strip without knowing
    // which form they hold.
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(pkcs1), pkcs1);
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(file("ec-spki.der")), file("ec-spki.der"));

    Bytes unusedBits = spki;
    unusedBits[23] = 0x01;  // the BIT STRING's unused-bits octet of a 2048-bit key
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(unusedBits), unusedBits);
    Bytes notBitString = spki;
    // Octet 19 is the BIT STRING tag, after the 4-octet outer header and the 15-octet identifier.
    // Tag 0x04 is an OCTET STRING, so the input is no longer taken for a wrapped key.
    notBitString[19] = 0x04;
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(notBitString), notBitString);
}

// Inputs cut short anywhere, or with length octets that point past the end, come back unchanged and
// are never read beyond their end (AddressSanitizer watches the reads).
TEST_F(RSAKeyTest, HeaderReaderStaysInsideTheInput) {
    const Bytes spki = file("key-spki.der");
    constexpr std::size_t kHeaderLength = 24;  // 30 82 01 22, 15-octet identifier, 03 82 01 0F, 00
    for (std::size_t length = 0; length <= spki.size(); ++length) {
        // A heap copy of exactly this length, so any read past it is caught.
        const Bytes prefix(spki.begin(), spki.begin() + static_cast<std::ptrdiff_t>(length));
        const Bytes stripped = RSAKey::strippingKeyInfoHeader(prefix);
        if (length < kHeaderLength) {
            EXPECT_EQ(stripped, prefix) << length;
        } else {
            // From 24 octets on the header is complete and comes off even though the key behind it
            // is cut short: length 24 leaves nothing and length 100 leaves 76 octets.
            EXPECT_EQ(stripped, Bytes(prefix.begin() + kHeaderLength, prefix.end())) << length;
        }
    }
    const std::vector<Bytes> odd = {
        {0x30},
        {0x30, 0x80, 0x30, 0x0D},        // indefinite length
        {0x30, 0xFF, 0x01, 0x02},        // 127 length octets announced, 2 present
        {0x30, 0x84, 0xFF, 0xFF, 0xFF},  // 4 length octets announced, 3 present
        {0x30, 0x03, 0x30, 0x0D, 0x06},  // identifier cut short
    };
    for (const auto& input : odd) EXPECT_EQ(RSAKey::strippingKeyInfoHeader(input), input);

    // The first 19 octets are the outer header and the whole identifier, so the reader gets past
    // the RSA check and must stop for lack of a BIT STRING.
    Bytes header(spki.begin(), spki.begin() + 19);
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(header), header);  // nothing after the identifier
    header.push_back(0x03);
    header.push_back(0x80);  // indefinite BIT STRING length
    header.push_back(0x00);
    EXPECT_EQ(RSAKey::strippingKeyInfoHeader(header), header);
}

// --- Storing with a caller's key store ------------------------------------------------------------

TEST_F(RSAKeyTest, KeyStoreKeepsOneFormOfEachKey) {
    MemoryKeyStore store;
    const RSAKey fromSpki = RSAKey::importKey(file("key-spki.der"), "com.velk.jwt.k1", &store);
    // The caller's store receives the key with its header already removed, which lets a later
    // import in either form be compared with the stored bytes.
    EXPECT_EQ(store.entries["com.velk.jwt.k1"], file("key-pkcs1.der"));
    EXPECT_EQ(externalForm(fromSpki), file("key-pkcs1.der"));
    EXPECT_EQ(store.saves, 1);

    // The same key in its PKCS#1 form writes nothing.
    RSAKey::importKey(file("key-pkcs1.der"), "com.velk.jwt.k1", &store);
    EXPECT_EQ(store.saves, 1);

    // Another key replaces it in place.
    const RSAKey replaced = RSAKey::importKey(modulusOf("other.pem"), {0x01, 0x00, 0x01}, "com.velk.jwt.k1", &store);
    // The counter rose by one, so the replacement was a single write and the earlier repeat import
    // added none.
    EXPECT_EQ(store.saves, 2);
    EXPECT_EQ(externalForm(replaced), file("other-pkcs1.der"));
    EXPECT_EQ(externalForm(RSAKey::storedKey("com.velk.jwt.k1", &store).value()), file("other-pkcs1.der"));

    // Nothing stored, or a store that cannot read: no key and no error.
    EXPECT_FALSE(RSAKey::storedKey("com.velk.jwt.missing", &store).has_value());
    store.failReads = true;
    // The entry is still in the map, so the missing key comes from the refused read alone.
    EXPECT_FALSE(RSAKey::storedKey("com.velk.jwt.k1", &store).has_value());
    store.failReads = false;

    // Bytes that make no key give no key back.
    store.entries["com.velk.jwt.junk"] = {0x01, 0x02};
    EXPECT_FALSE(RSAKey::storedKey("com.velk.jwt.junk", &store).has_value());
    // Importing bytes that make no key is an error with its own code, whereas reading such bytes
    // back from the store quietly gives nothing.
    EXPECT_EQ(errorCodeOf<RSAKey::KeyUtilError>([&] {
                  RSAKey::importKey(Bytes{0x05, 0x00}, "com.velk.jwt.j2", &store);
              }),
              RSAKey::KeyUtilError::Code::badKeyFormat);

    // A store's write and delete errors reach the caller; the quiet variants drop them.
    store.failWrites = true;
    // Nothing is stored under this identifier, so the import has to write. A key equal to the
    // stored one would skip the write and never meet the refusal.
    EXPECT_THROW(RSAKey::importKey(file("key-pkcs1.der"), "com.velk.jwt.k2", &store), platform::Error);
    EXPECT_THROW(RSAKey::deleteKey("com.velk.jwt.k1", &store), platform::Error);
    EXPECT_NO_THROW(RSAKey::deleteKeyIfAny("com.velk.jwt.k1", &store));
    store.failWrites = false;
    RSAKey::deleteKey("com.velk.jwt.k1", &store);
    EXPECT_FALSE(RSAKey::storedKeyIfAny("com.velk.jwt.k1", &store).has_value());
    EXPECT_TRUE(keychainItems("com.velk.jwt.k1").empty());  // the keychain was never touched
}

// Key objects are made once per stored key and kept, but every read follows what the store holds now: a key
// replaced, restored or removed under a tag after it was read is what the next read gives.
TEST_F(RSAKeyTest, AStoredKeyReadAgainIsWhatTheStoreHoldsNow) {
    MemoryKeyStore store;
    const std::string tag = "com.velk.jwt.rotating";
    // The order matters. Returning to the first key catches a kept key object that is matched by
    // tag alone, and the removal catches one that outlives its entry.
    const std::vector<std::pair<const char*, std::optional<Bytes>>> steps = {
        {"first key", file("key-pkcs1.der")},
        {"replaced in the store", file("other-pkcs1.der")},
        {"the first again", file("key-pkcs1.der")},
        {"removed", std::nullopt},
    };
    for (const auto& [name, stored] : steps) {
        SCOPED_TRACE(name);
        if (stored) {
            // Writes straight into the map, so RSAKey gets no notice of the change and can learn
            // of it only by reading the store.
            store.entries[tag] = *stored;
        } else {
            store.entries.erase(tag);
        }
        // The second read of each step can be served from a kept key object and must give the same
        // answer as the first.
        for (int read = 0; read < 2; ++read) {
            const auto key = RSAKey::storedKey(tag, &store);
            // ASSERT ends the test on a mismatch, because the comparison below dereferences stored
            // whenever a key came back.
            ASSERT_EQ(key.has_value(), stored.has_value());
            if (key) {
                EXPECT_EQ(externalForm(*key), *stored);
            }
        }
    }
}

// --- Storing in the keychain ----------------------------------------------------------------------

TEST_F(RSAKeyTest, KeychainKeepsOneItemPerTag) {
    const std::string tag = "com.velk.jwt.kc1";
    EXPECT_FALSE(RSAKey::storedKey(tag).has_value());

    // With no store argument the key goes to the standard keychain, which SetUp pointed at this
    // test's own one.
    const RSAKey stored = RSAKey::importKey(file("key-spki.der"), tag);
    EXPECT_EQ(externalForm(stored), file("key-pkcs1.der"));
    auto items = keychainItems(tag);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().data, file("key-pkcs1.der"));

    RSAKey::importKey(file("key-pkcs1.der"), tag);
    // Importing the same key in its other form must neither fail as a duplicate nor add a second
    // item.
    EXPECT_EQ(keychainItems(tag).size(), 1u);

    RSAKey::importKey(file("other-spki.der"), tag);
    items = keychainItems(tag);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().data, file("other-pkcs1.der"));
    EXPECT_EQ(externalForm(RSAKey::storedKey(tag).value()), file("other-pkcs1.der"));

    RSAKey::deleteKey(tag);
    EXPECT_FALSE(RSAKey::storedKey(tag).has_value());
    // Deleting what is not there is an error in the keychain; the quiet delete succeeds.
    try {
        // A plain try block is used because errorCodeOf returns only the code, and the keychain
        // status inside the error has to be checked too.
        RSAKey::deleteKey(tag);
        ADD_FAILURE() << "deleted a missing key";
    } catch (const RSAKey::Error& error) {
        EXPECT_EQ(error.errorCode(), RSAKey::Error::Code::securityError);
        EXPECT_EQ(error.status(), platform::errSecItemNotFound);
    }
    EXPECT_NO_THROW(RSAKey::deleteKeyIfAny(tag));
}

// --- PEM ----------------------------------------------------------------------------------------------

TEST_F(RSAKeyTest, PemLabelsAndArmor) {
    MemoryKeyStore store;
    const Bytes pkcs1 = file("key-pkcs1.der");
    const std::string spkiPem = platform::stringFromBytes(file("key-spki.pem"));
    const std::string pkcs1Pem = platform::stringFromBytes(file("key-pkcs1.pem"));
    // openssl must have written two different labels; otherwise the imports below would test one
    // of them twice.
    ASSERT_TRUE(spkiPem.starts_with("-----BEGIN PUBLIC KEY-----"));
    ASSERT_TRUE(pkcs1Pem.starts_with("-----BEGIN RSA PUBLIC KEY-----"));

    EXPECT_EQ(externalForm(RSAKey::importPEMKey(file("key-spki.pem"), "pem1", &store)), pkcs1);
    EXPECT_EQ(externalForm(RSAKey::importPEMKey(file("key-pkcs1.pem"), "pem2", &store)), pkcs1);
    // Leading white space, CRLF line ends, and bare Base64 without armor.
    std::string crlf = "\n  " + pkcs1Pem;
    // The search starts at 3 to leave the added "\n  " alone. Inserting "\r" moves the found "\n"
    // to at + 1, so the next search starts at at + 2; starting earlier would find the same line
    // end forever.
    for (std::size_t at = crlf.find('\n', 3); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.insert(at, "\r");
    EXPECT_EQ(externalForm(RSAKey::importPEMKey(platform::bytesFromString(crlf), "pem3", &store)), pkcs1);
    const std::string bare = platform::encoding::base64Encode(pkcs1);
    EXPECT_EQ(externalForm(RSAKey::importPEMKey(platform::bytesFromString(bare.substr(0, 40) + "\n" + bare.substr(40)),
                                                "pem4", &store)),
              pkcs1);

    using Code = RSAKey::KeyUtilError::Code;
    // Gives nullopt when the import succeeds, which equals none of the expected codes, so text
    // accepted by mistake fails the comparison.
    const auto importError = [&](const std::string& text) {
        return errorCodeOf<RSAKey::KeyUtilError>(
            [&] { RSAKey::importPEMKey(platform::bytesFromString(text), "pem-bad", &store); });
    };
    EXPECT_EQ(importError(platform::stringFromBytes(file("cert.pem"))), Code::badPEMArmor);
    EXPECT_EQ(importError("-----BEGIN PUBLIC KEY-----\nMIIB\n"), Code::badPEMArmor);  // no END
    EXPECT_EQ(importError("-----BEGIN PUBLIC KEY"), Code::badPEMArmor);               // label never closed
    // The armor is complete, so the body is reached, but three characters without padding are not
    // a whole Base64 group.
    EXPECT_EQ(importError("-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----\n"), Code::notBase64Readable);
    // The octets FF and FE never occur in UTF-8, so the input fails as text before any armor or
    // Base64 is looked at.
    EXPECT_EQ(importError(std::string("MIIB\xff\xfe")), Code::notStringReadable);
    // Cutting eight characters keeps the length a multiple of four: the 270-octet key has 360
    // characters, and the 352 left decode to 264 octets, a DER structure that ends too early.
    EXPECT_EQ(importError(bare.substr(0, bare.size() - 8)), Code::badKeyFormat);  // Base64, but not a key

    // A body of white space alone counts as no body.
    EXPECT_EQ(RSAKey::pemBody("-----BEGIN RSA PUBLIC KEY-----\n \n-----END RSA PUBLIC KEY-----"), std::nullopt);
    // pemBody gives nothing for text without armor, so the bare Base64 accepted by importPEMKey
    // above does not come from here.
    EXPECT_EQ(RSAKey::pemBody("MIIB"), std::nullopt);
    // The label only has to match between BEGIN and END here, white space around the body is
    // trimmed, and text after the closing dashes is ignored.
    EXPECT_EQ(RSAKey::pemBody("-----BEGIN X KEY-----\r\n QUJD \r\n-----END X KEY-----trailing"), "QUJD");
}

// --- Certificates and PKCS#12 -------------------------------------------------------------------------

TEST_F(RSAKeyTest, CertificateAndPkcs12Imports) {
    const Bytes pkcs1 = file("key-pkcs1.der");
    EXPECT_EQ(externalForm(RSAKey::fromDERCertificate(file("cert.der"))), pkcs1);
    // The input is well-formed DER holding the same key, but it is not a certificate, so it must
    // be refused rather than searched for a key.
    EXPECT_EQ(errorCodeOf<RSAKey::Error>([&] { RSAKey::fromDERCertificate(file("key-spki.der")); }),
              RSAKey::Error::Code::cannotCreateCertificateFromData);

    const platform::Bytes input = platform::bytesFromString("signing input");
    for (const std::string name : {"modern.p12", "legacy.p12"}) {
        SCOPED_TRACE(name);
        const auto [publicKey, privateKey] = RSAKey::keyPair(file(name), "p12-pass");
        EXPECT_EQ(externalForm(publicKey), pkcs1);
        EXPECT_EQ(privateKey.value.keyClass(), platform::kSecAttrKeyClassPrivate);
        // The private half signs what the public half verifies.
        const RSAPKCS1SignerLinux signer(HashFunction::sha384, privateKey.value);
        EXPECT_TRUE(RSAPKCS1VerifierLinux(publicKey.value, HashFunction::sha384).verify(input, signer.sign(input)));

        // A wrong passphrase must be told apart from other failures by its status, so both the
        // code and the status are checked.
        try {
            RSAKey::keyPair(file(name), "wrong-pass");
            ADD_FAILURE() << "wrong passphrase accepted";
        } catch (const RSAKey::Error& error) {
            EXPECT_EQ(error.errorCode(), RSAKey::Error::Code::securityError);
            EXPECT_EQ(error.status(), platform::errSecAuthFailed);
        }
    }
    // The passphrase is right and the file opens, so this failure has its own code instead of
    // securityError.
    EXPECT_EQ(errorCodeOf<RSAKey::Error>([&] { RSAKey::keyPair(file("certonly.p12"), "p12-pass"); }),
              RSAKey::Error::Code::invalidP12NoIdentityFound);
    try {
        RSAKey::keyPair(file("cert.der"), "p12-pass");
        ADD_FAILURE() << "a certificate imported as PKCS#12";
    } catch (const RSAKey::Error& error) {
        EXPECT_EQ(error.errorCode(), RSAKey::Error::Code::securityError);
        // For input that is not PKCS#12 the exact status is left open; it only must not claim
        // success.
        EXPECT_NE(error.status(), platform::errSecSuccess);
    }
}

// --- RS256/384/512 tokens -------------------------------------------------------------------------------

const std::string kRfcRS256Token =
    "eyJhbGciOiJSUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
    "cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9CUAr7"
    "t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO--xi1"
    "2jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlU"
    "PQGe77Rw";
// The modulus of the key that signed the token above, in unpadded base64url. Its first octet is
// 0xA1 with no leading zero in front, so the import has to add one.
const std::string kRfcRS256Modulus =
    "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pCgN"
    "MsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg665x"
    "smtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpo"
    "Q";

// Returns nullopt for a valid token and the signature error's code otherwise. An error of another
// type throws, so a failure for some other reason cannot pass as a signature result.
std::optional<SignatureValidatorError::Code> signatureFailure(const JSONWebTokenValidatorType& validator,
                                                              const JSONWebToken& token) {
    const ValidationResult result = validator.validate(token);
    if (result.succeeded()) return std::nullopt;
    auto error = std::dynamic_pointer_cast<const SignatureValidatorError>(result.error());
    if (!error) throw std::logic_error("unexpected error type");
    return error->errorCode();
}

TEST_F(RSAKeyTest, Rfc7515RS256VerifiesWithAKeyFromItsModulusAndExponent) {
    MemoryKeyStore store;
    const auto modulus = JSONWebToken::tokenDecoding(kRfcRS256Modulus).value();
    const RSAKey key = RSAKey::importKey(modulus, {0x01, 0x00, 0x01}, "com.velk.jwt.rfc", &store);
    const JSONWebToken token(kRfcRS256Token, "JWT");
    EXPECT_EQ(token.payload().issuer(), "joe");
    // The token carries an exp claim that has long passed and still verifies: this validator
    // judges the algorithm and the signature, not the times in the claims.
    EXPECT_EQ(signatureFailure(RSAPKCS1VerifierLinux(key.value, HashFunction::sha256), token), std::nullopt);
    // The key is right and only the hash differs, so the answer is an algorithm mismatch and not a
    // bad signature.
    EXPECT_EQ(signatureFailure(*RSAPKCS1VerifierFactory::makeVerifier(key.value, HashFunction::sha512), token),
              SignatureValidatorError::Code::algorithmMismatch);
}

TEST_F(RSAKeyTest, PyJwtTokensVerifyAndForgeriesFail) {
    // Under python -c the first extra argument is sys.argv[1], here the private key file. The
    // script prints one token per line, in the order of its algorithm list.
    const std::string mint = R"(import sys, jwt
key = open(sys.argv[1]).read()
for alg in ("RS256", "RS384", "RS512"):
    print(jwt.encode({"iss": "https://org.example", "sub": "alice", "aud": "quarnel"}, key, algorithm=alg,
                     headers={"kid": "k1"}))
)";
    const std::string output = checkedCommand({VELK_PYTHON, "-c", mint, path("key.pem")});
    std::vector<std::string> tokens;
    // Only text ended by a line feed becomes a token, which fits print, and anything after the
    // last line feed is dropped.
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        tokens.push_back(output.substr(start, end - start));
    }
    // The loop below indexes three tokens, so a different count has to end the test here.
    ASSERT_EQ(tokens.size(), 3u);

    MemoryKeyStore store;
    const RSAKey key = RSAKey::importPEMKey(file("key-spki.pem"), "com.velk.jwt.k1", &store);
    const RSAKey otherKey = RSAKey::importKey(file("other-spki.der"), "com.velk.jwt.k2", &store);
    // Must stay in the order of the algorithms in the script, since hashes[i] is paired with
    // tokens[i]. The wrong-hash check takes (i + 1) % 3, so the RS512 token at index 2 meets
    // sha256 at index 0.
    const HashFunction hashes[] = {HashFunction::sha256, HashFunction::sha384, HashFunction::sha512};
    using Code = SignatureValidatorError::Code;

    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(tokens[i].substr(0, 20));
        const JSONWebToken token(tokens[i], "JWT");
        EXPECT_EQ(token.signatureAlgorithm(), SignatureAlgorithm::rsassa_PKCS1(hashes[i]));
        EXPECT_EQ(token.payload().audience(), std::vector<std::string>{"quarnel"});
        const RSAPKCS1VerifierLinux verifier(key.value, hashes[i]);
        EXPECT_EQ(signatureFailure(verifier, token), std::nullopt);

        // Tampered payload: the claims changed, the signature kept.
        JSONWebToken::Payload forged = token.payload();
        forged.setSubject("mallory");
        const std::string forgedPayload =
            platform::encoding::base64UrlEncode(platform::bytesFromString(Json(forged.jsonPayload).dump()));
        // The original header is kept, so the algorithm check passes and only the signature, made
        // over the old payload, can fail.
        const std::string tampered = token.base64Part(JSONWebToken::Part::header) + "." + forgedPayload + "." +
                                     token.base64Part(JSONWebToken::Part::signature);
        EXPECT_EQ(signatureFailure(verifier, JSONWebToken(tampered, "JWT")), Code::signatureMismatch);
        // Wrong key.
        EXPECT_EQ(signatureFailure(RSAPKCS1VerifierLinux(otherKey.value, hashes[i]), token), Code::signatureMismatch);
        // Wrong algorithm: a verifier for another hash.
        EXPECT_EQ(signatureFailure(RSAPKCS1VerifierLinux(key.value, hashes[(i + 1) % 3]), token),
                  Code::algorithmMismatch);
        // "alg": "none" and no signature.
        const std::string none = platform::encoding::base64UrlEncode(platform::bytesFromString(R"({"alg":"none"})")) +
                                 "." + token.base64Part(JSONWebToken::Part::payload) + ".";
        // The header's algorithm is compared with the verifier's own, so a token cannot choose to
        // go unsigned.
        EXPECT_EQ(signatureFailure(verifier, JSONWebToken(none, "JWT")), Code::algorithmMismatch);
        // A malformed base64url signature never reaches the checker.
        const std::string malformed = tokens[i].substr(0, tokens[i].size() - 1) + "*";
        // The character * is outside the base64url alphabet, so the constructor throws and no
        // token object exists to hand to a verifier.
        EXPECT_EQ(errorCodeOf<JSONWebToken::Error>([&] { JSONWebToken(malformed, "JWT"); }),
                  JSONWebToken::Error::Code::cannotDecodeBase64Part);
    }
}

// Our RS signer, with a PKCS#12 private key, makes tokens that PyJWT accepts.
TEST_F(RSAKeyTest, PyJwtVerifiesTokensSignedHere) {
    const auto [publicKey, privateKey] = RSAKey::keyPair(file("modern.p12"), "p12-pass");
    // Takes the public key file, the algorithm name and the token. Only the named algorithm is
    // allowed, so the name reported by the signer must agree with the token's header.
    const std::string verify = R"(import sys, jwt
claims = jwt.decode(sys.argv[3], open(sys.argv[1]).read(), algorithms=[sys.argv[2]])
print(claims["sub"])
)";
    for (HashFunction hash : {HashFunction::sha256, HashFunction::sha384, HashFunction::sha512}) {
        const auto signer = RSAPKCS1SignerFactory::makeSigner(hash, privateKey.value);
        JSONWebToken::Payload payload;
        payload.setSubject("alice");
        // Passing the signer makes the constructor sign the payload. The signer is still owned by
        // the loop body and is used again below for its algorithm name.
        const JSONWebToken token(payload, signer.get());
        // runCommand is used here instead of checkedCommand so that a rejected token shows
        // Python's traceback, merged into the output, in the failure message.
        const auto result = runCommand({VELK_PYTHON, "-c", verify, path("key-spki.pem"),
                                        signer->signatureAlgorithm().name(), token.compactString()},
                                       ErrorOutput::merge);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_EQ(result.output, "alice\n");
    }
}

}  // namespace
}  // namespace velk::jwt
