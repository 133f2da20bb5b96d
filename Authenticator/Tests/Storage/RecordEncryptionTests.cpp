// Record encryption against Python's cryptography package, both ways, for the EC and the RSA pair.
#include <gtest/gtest.h>

#include "Authenticator/Manager/Storage/EncryptionManager.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using namespace quarnel::testsupport;

// "decrypt <kind> <private key DER file> <ciphertext file>" prints the plaintext;
// "encrypt <kind> <public key hex> <text>" prints the ciphertext in hex.
constexpr const char* kPeer = R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF

OAEP = padding.OAEP(mgf=padding.MGF1(hashes.SHA512()), algorithm=hashes.SHA512(), label=None)

def ec_key(shared, point):
    return X963KDF(algorithm=hashes.SHA256(), length=16, sharedinfo=point).derive(shared)

mode, kind = sys.argv[1], sys.argv[2]
if mode == "decrypt":
    key = serialization.load_der_private_key(open(sys.argv[3], "rb").read(), None)
    data = open(sys.argv[4], "rb").read()
    if kind == "ec":
        point = data[:65]
        shared = key.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point))
        plain = AESGCM(ec_key(shared, point)).decrypt(bytes(16), data[65:], None)
    else:
        size = key.key_size // 8
        wrapped = data[:size]
        plain = AESGCM(key.decrypt(wrapped, OAEP)).decrypt(bytes(12), data[size:], wrapped)
    sys.stdout.write(plain.decode())
else:
    public = bytes.fromhex(sys.argv[3])
    text = sys.argv[4].encode()
    if kind == "ec":
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), public)
        eph = ec.generate_private_key(ec.SECP256R1())
        point = eph.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.UncompressedPoint)
        out = point + AESGCM(ec_key(eph.exchange(ec.ECDH(), peer), point)).encrypt(bytes(16), text, None)
    else:
        peer = serialization.load_der_public_key(public)  # PKCS#1 RSAPublicKey
        key = AESGCM.generate_key(bit_length=256)
        wrapped = peer.encrypt(key, OAEP)
        out = wrapped + AESGCM(key).encrypt(bytes(12), text, wrapped)
    sys.stdout.write(out.hex())
)PY";

// Exchanges encrypted records with a Python peer to prove that the format is the one other
// software can read and write. Files and hex text carry the data: the test writes the private key
// and its ciphertext into the folder for Python to open, then hands Python the public key and
// decrypts what comes back. Both directions run for the EC and the RSA pair through the same
// steps.
class RecordEncryptionTest : public ::testing::Test {
protected:
    std::string python(std::vector<std::string> arguments) {
        // The script is passed as text after -c, so the caller's arguments start at sys.argv[1].
        arguments.insert(arguments.begin(), {VELK_PYTHON, "-c", kPeer});
        // Errors are merged into the output so that a Python traceback appears in the failure
        // message. The working folder lets callers name files without a path.
        const auto result = runCommand(arguments, CommandOptions(ErrorOutput::merge).workingIn(folder_.path()));
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        return result.output;
    }

    TemporaryDirectory folder_;
    StoreFixture fixture_;
};

TEST_F(RecordEncryptionTest, PythonOpensOurRecordsAndWeOpenItsRecords) {
    struct Case {
        const char* kind;
        const char* tagSuffix;
        EncryptionType type;
    };
    // Each kind has its own tag suffix, so the RSA pair does not meet the EC pair in the shared
    // keychain.
    for (const auto& c : {Case{"ec", "UserDefault", EncryptionType::eceisAESGCM},
                          Case{"rsa", "RsaRecords", EncryptionType::rsaAESGCM}}) {
        SCOPED_TRACE(c.kind);
        auto keys = fixture_.keyStore(c.tagSuffix, c.type);
        EncryptionManager encryption(keys, fixture_.logger_);
        const std::string record = R"({"id":"00u1","name":"Ada"})";

        const auto sealed = encryption.encryptData(platform::bytesFromString(record));
        // The prefix is the 65-byte uncompressed P-256 point or the 256-byte key wrapped by
        // RSA-2048, and the 16 at the end is the GCM tag. The record has 26 bytes, so the sizes
        // are 107 and 298.
        EXPECT_EQ(sealed.size(), c.type == EncryptionType::eceisAESGCM ? 65u + record.size() + 16u
                                                                       : 256u + record.size() + 16u);
        // Written after encryptData(), the first step here that needs the pair, so the private key
        // exists by now. The tag is the common prefix plus this case's suffix.
        writeBinaryFile((folder_.path() / "key.der").string(),
                        fixture_.store_->privateKeyPkcs8(std::string(KeychainManager::kTagPrefix) + c.tagSuffix));
        writeBinaryFile((folder_.path() / "sealed.bin").string(), sealed);
        EXPECT_EQ(python({"decrypt", c.kind, "key.der", "sealed.bin"}), record);

        // The pair already exists, so makeKeyPair() returns the stored one. The peer reads its
        // external form as a curve point for EC and as a PKCS#1 key for RSA.
        const auto publicKey = keys->makeKeyPair().publicKey().copyExternalRepresentation().value();
        const auto theirs = platform::encoding::hexDecode(
            python({"encrypt", c.kind, platform::encoding::hexLower(publicKey), "from python"}));
        // Output that is not hex, such as a Python error, stops the test here before the value is
        // used.
        ASSERT_TRUE(theirs);
        EXPECT_EQ(encryption.decryptData(*theirs), platform::bytesFromString("from python"));

        auto tampered = *theirs;
        // The last byte belongs to the GCM tag, so flipping one bit leaves the ciphertext whole
        // but must fail authentication.
        tampered.back() ^= 0x01;
        try {
            (void)encryption.decryptData(tampered);
            // Unlike FAIL(), this does not return, so the other kind is still tested.
            ADD_FAILURE() << "a tampered record was opened";
        } catch (const VelkEncryptionError& error) {
            // Both kinds report a tampered record with the same error kind and opening words.
            EXPECT_EQ(error.kind(), VelkEncryptionError::Kind::generalEncryptionError);
            EXPECT_TRUE(error.message().starts_with("An error occurred while attempting to decrypt the ciphertext."));
        }
    }
}

}  // namespace
}  // namespace quarnel
