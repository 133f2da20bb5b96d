// Key handles checked against OpenSSL's command line and Python's cryptography package.
#include <gtest/gtest.h>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Crypto.h"
#include "Platform/Encoding.h"
#include "Platform/KeyCertificate.h"
#include "Platform/Keychain.h"
#include "Platform/Tests/Keychain/KeychainTestSupport.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;

// DER SubjectPublicKeyInfo header of a P-256 key, followed by the 65-byte point.
const Bytes kP256SpkiPrefix = *encoding::hexDecode("3059301306072a8648ce3d020106082a8648ce3d030107034200");

// Checks key handles against independent implementations: what this side exports, signs or
// encrypts, the openssl command or a Python script must read, verify or decrypt, and the other way
// round. The tests put their bytes in folder_, run the programs there through run or attempt, and
// judge output, exit status or the files left behind. EC keys made here come from keychainKey,
// which reads a stored key back from a fresh in-memory keychain. Further cases feed in malformed
// keys, ciphertexts and certificates and pin the exact error code, so callers can tell unreadable
// bytes from a wrong request.
class KeyRefTest : public ::testing::Test {
protected:
    // Full path for the test's own reads and writes. The programs run inside the folder and are
    // given bare names, so both sides meet at the same file.
    std::string file(const std::string& name) const { return (folder_.path() / name).string(); }

    // Runs a program in the test's folder; its standard error joins the output.
    CommandResult attempt(const std::vector<std::string>& arguments) const {
        // Merging matters in both directions: a search for a phrase finds it on either stream, but
        // a stray warning would also join the Python output that the ECIES test compares exactly.
        return runCommand(arguments, CommandOptions(ErrorOutput::merge).workingIn(folder_.path()));
    }
    // The same, expecting success.
    CommandResult run(const std::vector<std::string>& arguments) const {
        auto result = attempt(arguments);
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value, so the caller goes on after a failure. The message names the first two arguments,
        // so pass at least two.
        EXPECT_EQ(result.exitStatus, 0) << arguments.at(0) << " " << arguments.at(1) << "\n" << result.output;
        return result;
    }

    // Each call has its own store, so the fixed tag cannot clash. The key returned is the one
    // found by a search, not the result of createRandomKey, so the tests work on a reference that
    // went through the store. It is used after the local keychain is out of scope.
    KeyRef keychainKey() {
        auto keychain = testing::makeKeychain(makeInMemoryKeychainStore());
        KeyGenerationParameters parameters;
        parameters.attributes.setApplicationTag("signer");
        // Without this nothing would be stored, and the search below would have no key to find.
        parameters.privateKeyAttributes.isPermanent = true;
        EXPECT_TRUE(keychain->createRandomKey(parameters));
        KeychainQuery query;
        query.itemClass = kSecClassKey;
        query.setApplicationTag("signer");
        query.returnRef = true;
        std::vector<KeychainItem> items;
        EXPECT_EQ(keychain->copyMatching(query, &items), errSecSuccess);
        // at() throws if the search came back empty, which ends the test here instead of reading
        // past the vector.
        return *items.at(0).key;
    }

    TemporaryDirectory folder_;
};

TEST_F(KeyRefTest, OpensslReadsExportedKeyAndAcceptsSignature) {
    const KeyRef key = keychainKey();
    const Bytes point = key.copyPublicKey()->copyExternalRepresentation().value();
    // An uncompressed P-256 point is one prefix byte and two 32-byte coordinates: 1 + 32 + 32 =
    // 65. The fixed header carries DER lengths for exactly that size, so the test stops here if
    // the point has another.
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    Bytes spki = kP256SpkiPrefix;
    spki.insert(spki.end(), point.begin(), point.end());
    writeBinaryFile(file("pub.der"), spki);

    auto text = run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "pub.der", "-noout", "-text"});
    EXPECT_NE(text.output.find("prime256v1"), std::string::npos) << text.output;
    // Reading the key and writing it again must give the same bytes. That shows the export is
    // exactly what openssl would write itself, not just something its parser tolerates.
    run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "pub.der", "-outform", "DER", "-out", "roundtrip.der"});
    EXPECT_EQ(readBinaryFile(file("roundtrip.der")), spki);

    const Bytes message = bytesFromString("{\"challenge\":\"sign me\"}");
    writeBinaryFile(file("message"), message);
    // The Message algorithms hash their input themselves, and openssl dgst hashes the file it is
    // given, so both sides start from the raw message.
    auto signature = key.createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature.value()[0], 0x30) << "X9.62 DER SEQUENCE";
    writeBinaryFile(file("signature"), signature.value());
    EXPECT_NE(run({"openssl", "dgst", "-sha256", "-verify", "pub.der", "-keyform", "DER", "-signature", "signature",
                   "message"})
                  .output.find("Verified OK"),
              std::string::npos);

    writeBinaryFile(file("tampered"), bytesFromString("{\"challenge\":\"sign me!\"}"));
    // Only the message differs, by one added character, so the refusal is down to the content.
    // This goes through attempt because run would record the expected non-zero exit as a failure.
    EXPECT_NE(attempt({"openssl", "dgst", "-sha256", "-verify", "pub.der", "-keyform", "DER", "-signature", "signature",
                       "tampered"})
                  .exitStatus,
              0);
}

// Here openssl holds the private key and signs, and this side only ever sees the public half.
TEST_F(KeyRefTest, RsaKeysAndSignaturesFromOpenssl) {
    run({"openssl", "genrsa", "-out", "key.pem", "2048"});
    // RSAPublicKey_out writes the bare PKCS#1 structure instead of a SubjectPublicKeyInfo. It is
    // the form createWithData accepts for RSA, and the export below must return it byte for byte.
    run({"openssl", "rsa", "-in", "key.pem", "-RSAPublicKey_out", "-outform", "DER", "-out", "pub.der"});
    const Bytes der = readBinaryFile(file("pub.der"));
    auto key = KeyRef::createWithData(der, kSecAttrKeyTypeRSA, kSecAttrKeyClassPublic);
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value().sizeInBits(), 2048);
    EXPECT_EQ(key.value().copyExternalRepresentation().value(), der);

    const Bytes message = bytesFromString("header.payload");
    writeBinaryFile(file("message"), message);
    // digestName picks openssl's option. digest is used only when overDigest is set, to hash the
    // message before it is handed to an algorithm that expects a finished digest.
    struct Case {
        const char* digestName;
        crypto::DigestAlgorithm digest;
        KeyAlgorithm algorithm;
        bool overDigest;
    };
    // The first two rows check the same kind of openssl signature by two routes: one passes the 14
    // bytes of "header.payload" and lets the key hash them, the other passes their 32-byte SHA-256
    // digest.
    const Case cases[] = {
        {"sha256", crypto::DigestAlgorithm::sha256, kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256, false},
        {"sha256", crypto::DigestAlgorithm::sha256, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, true},
        {"sha384", crypto::DigestAlgorithm::sha384, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, true},
        {"sha512", crypto::DigestAlgorithm::sha512, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digestName);
        run({"openssl", "dgst", std::string("-") + c.digestName, "-sign", "key.pem", "-out", "signature", "message"});
        // Each round overwrites this file, so it is read straight after openssl has written it.
        const Bytes signature = readBinaryFile(file("signature"));
        const Bytes input = c.overDigest ? crypto::digest(c.digest, message) : message;
        EXPECT_TRUE(key.value().verifySignature(c.algorithm, input, signature));
        Bytes tampered = signature;
        // One flipped bit keeps the length at 256 bytes, so the signature fails on its value and
        // not on its size.
        tampered[10] ^= 0x01;
        std::optional<Error> error;
        EXPECT_FALSE(key.value().verifySignature(c.algorithm, input, tampered, &error));
        // An ASSERT, because the next line reads through the optional.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), errSecVerifyFailed);
    }
    // Separate from the variable inside the loop, so it starts out empty. The 256 zero bytes below
    // have the length of a 2048-bit signature (2048 / 8), which leaves the EC algorithm on an RSA
    // key as the thing refused, with errSecParam instead of errSecVerifyFailed.
    std::optional<Error> error;
    EXPECT_FALSE(
        key.value().verifySignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, message, Bytes(256), &error));
    EXPECT_EQ(error->code(), errSecParam);
    // The message is 14 bytes long, where a SHA-256 digest has 32.
    EXPECT_FALSE(
        key.value().verifySignature(kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, message, Bytes(256), &error))
        << "a digest of the wrong length";
}

TEST_F(KeyRefTest, CreateWithDataRejectsMalformedKeys) {
    // Prefix and length are those of a proper uncompressed point, so only the curve equation can
    // rule it out.
    Bytes offCurve(65, 0x01);
    offCurve[0] = 0x04;
    const Bytes validPoint = keychainKey().copyPublicKey()->copyExternalRepresentation().value();
    // The prefix and x, 1 + 32 = 33 bytes. The x comes from a real key and so has a point on the
    // curve; the compressed form itself is what must be refused.
    Bytes compressed(validPoint.begin(), validPoint.begin() + 33);
    compressed[0] = 0x02;
    Bytes trailing = validPoint;
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes data;
        KeyType type;
        KeyClass keyClass;
        OSStatus expected;
    };
    // Bytes that do not parse as the stated type give errSecDecode. The last row passes a good
    // point and is refused for its key class, hence errSecParam.
    const Case cases[] = {
        {"point off the curve", offCurve, kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPublic, errSecDecode},
        {"compressed point", compressed, kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPublic, errSecDecode},
        {"point with a trailing byte", trailing, kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPublic, errSecDecode},
        {"empty", {}, kSecAttrKeyTypeRSA, kSecAttrKeyClassPublic, errSecDecode},
        {"not DER", bytesFromString("-----BEGIN"), kSecAttrKeyTypeRSA, kSecAttrKeyClassPublic, errSecDecode},
        {"EC point as RSA", validPoint, kSecAttrKeyTypeRSA, kSecAttrKeyClassPublic, errSecDecode},
        {"private class", validPoint, kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPrivate, errSecParam},
    };
    for (const auto& c : cases) {
        auto result = KeyRef::createWithData(c.data, c.type, c.keyClass);
        // Stops before error() is read from a result that holds a key.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code(), c.expected) << c.name;
    }
    // The counterpart to the table: the point that the altered rows start from is accepted as it
    // stands, so their refusals come from the alterations.
    EXPECT_TRUE(KeyRef::createWithData(validPoint, kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPublic));
}

// The limits hold in both directions: the private handle signs but does not export, and the public
// handle exports but neither signs nor decrypts.
TEST_F(KeyRefTest, PrivateHalfNeverLeaves) {
    const KeyRef key = keychainKey();
    auto exported = key.copyExternalRepresentation();
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().code(), errSecParam);
    const KeyRef publicKey = *key.copyPublicKey();
    EXPECT_EQ(publicKey.createSignature(kSecKeyAlgorithmECDSASignatureMessageX962SHA256, Bytes{1}).error().code(),
              errSecParam);
    // The answer depends on the half as well as the algorithm. The private half of such a key does
    // decrypt with it, as the Python exchange below shows.
    EXPECT_FALSE(publicKey.isAlgorithmSupported(KeyOperationType::decrypt,
                                                kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM));
}

// Python holds a P-256 key; we encrypt to its public half and it decrypts, then it encrypts to ours.
TEST_F(KeyRefTest, EciesInteroperatesWithPythonCryptography) {
    // The script mirrors the ECIES format: a 65-byte ephemeral point, then the AES-GCM ciphertext
    // with its tag. keys() feeds that point into the derivation as shared info. "variable" derives
    // 32 bytes and splits them into a 16-byte key and a 16-byte IV; otherwise 16 bytes become the
    // key and the IV is all zeros. Results are written without a newline, since the caller decodes
    // or compares the whole output.
    const std::string script = R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF

def keys(variable, shared, point):
    if variable:
        m = X963KDF(algorithm=hashes.SHA512(), length=32, sharedinfo=point).derive(shared)
        return m[:16], m[16:]
    return X963KDF(algorithm=hashes.SHA256(), length=16, sharedinfo=point).derive(shared), bytes(16)

mode = sys.argv[1]
if mode == "make":
    key = ec.generate_private_key(ec.SECP256R1())
    open("py.pem", "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                 serialization.NoEncryption()))
    sys.stdout.write(key.public_key().public_bytes(serialization.Encoding.X962,
                                                   serialization.PublicFormat.UncompressedPoint).hex())
elif mode == "decrypt":
    key = serialization.load_pem_private_key(open("py.pem", "rb").read(), None)
    data = bytes.fromhex(open(sys.argv[3]).read())
    point = data[:65]
    shared = key.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point))
    k, iv = keys(sys.argv[2] == "variable", shared, point)
    sys.stdout.write(AESGCM(k).decrypt(iv, data[65:], None).decode())
elif mode == "encrypt":
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(sys.argv[3]))
    eph = ec.generate_private_key(ec.SECP256R1())
    point = eph.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    k, iv = keys(sys.argv[2] == "variable", eph.exchange(ec.ECDH(), peer), point)
    sys.stdout.write((point + AESGCM(k).encrypt(iv, sys.argv[4].encode(), None)).hex())
)PY";
    // With -c, Python's argv[0] is "-c" itself, so the arguments given here start at argv[1]. For
    // {"decrypt", "fixed", "sealed.hex"} the mode is argv[1], the variant argv[2] and the file
    // argv[3].
    const auto python = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {VELK_PYTHON, "-c", script});
        return run(arguments).output;
    };
    // This has to come first: it leaves py.pem in the folder, and the later "decrypt" calls load
    // the private key from there.
    auto theirPoint = encoding::hexDecode(python({"make"}));
    ASSERT_TRUE(theirPoint);
    auto theirs = KeyRef::createWithData(*theirPoint, kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPublic).value();
    const KeyRef mine = keychainKey();
    const std::string myPoint = encoding::hexLower(mine.copyPublicKey()->copyExternalRepresentation().value());

    // name is also the script's second argument, where it selects the key derivation, so
    // "variable" must be spelled as the script compares it.
    struct Variant {
        const char* name;
        KeyAlgorithm algorithm;
    };
    for (const auto& v : {Variant{"fixed", kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM},
                          Variant{"variable", kSecKeyAlgorithmECIESEncryptionCofactorVariableIVX963SHA512AESGCM}}) {
        SCOPED_TRACE(v.name);
        auto sealed = theirs.createEncryptedData(v.algorithm, bytesFromString("column value"));
        ASSERT_TRUE(sealed);
        // 65 bytes of ephemeral point, 12 of "column value" and 16 of GCM tag make 93. GCM adds no
        // padding, so the text keeps its length.
        EXPECT_EQ(sealed.value().size(), 65u + 12u + 16u);
        writeBinaryFile(file("sealed.hex"), bytesFromString(encoding::hexLower(sealed.value())));
        EXPECT_EQ(python({"decrypt", v.name, "sealed.hex"}), "column value");

        auto fromPython = encoding::hexDecode(python({"encrypt", v.name, myPoint, "record"}));
        ASSERT_TRUE(fromPython);
        auto opened = mine.createDecryptedData(v.algorithm, *fromPython);
        ASSERT_TRUE(opened) << opened.error().description();
        EXPECT_EQ(opened.value(), bytesFromString("record"));

        // The last byte belongs to the GCM tag. The ephemeral point is still valid, so the key
        // agreement goes through and authentication is what fails.
        Bytes tampered = *fromPython;
        tampered.back() ^= 0x01;
        EXPECT_EQ(mine.createDecryptedData(v.algorithm, tampered).error().code(), errSecDecode);
        // Twenty bytes are too few even for the 65-byte point, and must give an error like any
        // other bad ciphertext.
        EXPECT_EQ(mine.createDecryptedData(v.algorithm, Bytes(20)).error().code(), errSecDecode);
    }
}

// The ephemeral point of a ciphertext is outside input: one that is no point of the curve is refused before any
// key agreement, whatever follows it.
TEST_F(KeyRefTest, EciesDecryptionRefusesAnEphemeralPointOffTheCurve) {
    const KeyRef mine = keychainKey();
    const auto algorithm = kSecKeyAlgorithmECIESEncryptionCofactorVariableIVX963SHA512AESGCM;
    const Bytes sealed = mine.copyPublicKey()->createEncryptedData(algorithm, bytesFromString("column value")).value();
    // Shows that the untouched ciphertext opens, so the refusals below are due to the changed
    // point.
    ASSERT_EQ(mine.createDecryptedData(algorithm, sealed).value(), bytesFromString("column value"));
    // Rewrites the first 65 bytes, the prefix and both coordinates, and leaves the ciphertext, the
    // tag and the total length alone.
    const auto withPoint = [&](std::uint8_t prefix, std::uint8_t fill) {
        Bytes changed = sealed;
        std::fill(changed.begin() + 1, changed.begin() + 65, fill);
        changed[0] = prefix;
        return changed;
    };
    Bytes flippedY = sealed;
    // Index 64 is the last byte of y, after the prefix and 32 bytes of x. A given x has just two y
    // values on the curve, and apart from a negligible chance a neighbour of one is not the other.
    flippedY[64] ^= 0x01;
    const std::pair<const char*, Bytes> cases[] = {
        {"a point off the curve", withPoint(0x04, 0x01)},
        {"coordinates beyond the field", withPoint(0x04, 0xFF)},
        {"the point at infinity", withPoint(0x00, 0x00)},
        {"a compressed prefix", withPoint(0x02, 0x01)},
        {"the right x with another y", flippedY},
    };
    for (const auto& [name, ciphertext] : cases) {
        const auto opened = mine.createDecryptedData(algorithm, ciphertext);
        ASSERT_FALSE(opened) << name;
        // The same code as for a broken tag, so callers have one failure to handle for a
        // ciphertext that does not open.
        EXPECT_EQ(opened.error().code(), errSecDecode) << name;
    }
}

// The key is not marked permanent, so the handle from createRandomKey is used directly and there
// is no search.
TEST_F(KeyRefTest, RsaEncryptionRoundTrips) {
    auto keychain = testing::makeKeychain(makeInMemoryKeychainStore());
    KeyGenerationParameters parameters;
    parameters.keyType = kSecAttrKeyTypeRSA;
    parameters.keySizeInBits = 2048;
    auto key = keychain->createRandomKey(parameters);
    ASSERT_TRUE(key);
    const auto algorithm = kSecKeyAlgorithmRSAEncryptionOAEPSHA512AESGCM;
    auto sealed = key.value().copyPublicKey()->createEncryptedData(algorithm, bytesFromString("a record"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(key.value().createDecryptedData(algorithm, sealed.value()).value(), bytesFromString("a record"));
    Bytes tampered = sealed.value();
    // 256 bytes of RSA block (2048 / 8), 8 of "a record" and 16 of tag: 280. The ASSERT also
    // guarantees that index 256 exists.
    ASSERT_EQ(sealed.value().size(), 256u + 8u + 16u);
    // The first byte after the RSA block. The wrapped key still unwraps, so it is the AES-GCM
    // check that must notice.
    tampered[256] ^= 0x01;
    EXPECT_EQ(key.value().createDecryptedData(algorithm, tampered).error().code(), errSecDecode);
    EXPECT_FALSE(key.value().isAlgorithmSupported(KeyOperationType::encrypt,
                                                  kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM));
}

TEST_F(KeyRefTest, Pkcs12IdentitiesImport) {
    // -nodes leaves the key file unencrypted, so the later commands do not stop to ask for a
    // passphrase.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-subj", "/CN=device",
         "-days", "2", "-out", "cert.pem"});
    run({"openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-passout", "pass:s3cret", "-out",
         "modern.p12"});
    // -legacy selects older PKCS#12 algorithms, which the import must read too. It needs an
    // openssl that knows the option and can load those algorithms; otherwise the test fails at
    // this step.
    run({"openssl", "pkcs12", "-export", "-legacy", "-inkey", "key.pem", "-in", "cert.pem", "-passout", "pass:s3cret",
         "-out", "legacy.p12"});
    run({"openssl", "x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der"});
    run({"openssl", "x509", "-in", "cert.pem", "-pubkey", "-noout", "-out", "pub.pem"});
    const Bytes certificate = readBinaryFile(file("cert.der"));
    for (const char* name : {"modern.p12", "legacy.p12"}) {
        SCOPED_TRACE(name);
        const Bytes p12 = readBinaryFile(file(name));
        std::vector<Pkcs12ImportItem> items;
        ASSERT_EQ(pkcs12Import(p12, "s3cret", &items), errSecSuccess);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_TRUE(items[0].identity);
        EXPECT_EQ(items[0].identity->certificate.data(), certificate);
        EXPECT_EQ(items[0].identity->privateKey.keyClass(), kSecAttrKeyClassPrivate);

        const Bytes message = bytesFromString("management hint");
        // Proves that the imported key and certificate belong together: pub.pem was taken from the
        // certificate, and openssl accepts with it what the imported key signed.
        auto signature =
            items[0].identity->privateKey.createSignature(kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256, message);
        ASSERT_TRUE(signature);
        writeBinaryFile(file("message"), message);
        writeBinaryFile(file("signature"), signature.value());
        EXPECT_NE(run({"openssl", "dgst", "-sha256", "-verify", "pub.pem", "-signature", "signature", "message"})
                      .output.find("Verified OK"),
                  std::string::npos);

        // A wrong password has its own code, apart from the errSecDecode given for bytes that are
        // no PKCS#12 file at all.
        EXPECT_EQ(pkcs12Import(p12, "wrong", &items), errSecAuthFailed);
    }
    // Valid DER, but a certificate and not a PKCS#12 container. Only the status matters, so no
    // result vector is passed.
    EXPECT_EQ(pkcs12Import(certificate, "s3cret", nullptr), errSecDecode);
    EXPECT_TRUE(Certificate::createWithData(certificate));
    // The outer DER length now promises one byte more than there is.
    Bytes truncated(certificate.begin(), certificate.end() - 1);
    EXPECT_FALSE(Certificate::createWithData(truncated));
    EXPECT_EQ(Certificate::createWithData(certificate)->copyKey()->sizeInBits(), 2048);
}

}  // namespace
}  // namespace platform
