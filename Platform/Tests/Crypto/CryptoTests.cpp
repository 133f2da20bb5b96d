/*
 * Compares digests, HMACs and the constant-time comparison with known answers. Tables pair an
 * input with its expected result, and the loops below them run each row through the library. Byte
 * results are turned into lower-case hex before they are compared, so a mismatch prints as
 * readable text next to the published value. Small helpers build the keys and messages that are
 * awkward to write out.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Crypto.h"

namespace platform::crypto {
namespace {

// Writes two digits per byte, high half first, so leading zeros stay: 0x0b becomes "0b" and 0xa9
// becomes "a9". The letters are lower case to match the expected values in the tables.
std::string hex(const Bytes& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Reads two digits at a time, so "0102" gives the bytes 1 and 2. The condition i + 1 < size keeps
// each pair inside the text, which means that a single digit left at the end is ignored. std::stoi
// throws if a pair does not start with a hex digit.
Bytes unhex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

Bytes repeated(std::uint8_t byte, std::size_t count) {
    // The parentheses matter: they ask for count copies of byte, while braces would be taken as a
    // list of elements.
    return Bytes(count, byte);
}

// The message is kept as text and converted to bytes in the loop; expectedHex must be lower case,
// because hex() writes it that way.
struct DigestCase {
    DigestAlgorithm algorithm;
    std::string message;
    std::string expectedHex;
};

// FIPS 180-4 examples (the NIST "abc", empty and two-block messages) and one million "a".
TEST(CryptoDigest, MatchesPublishedVectors) {
    // 56 bytes long. Padding adds at least one byte and an 8-byte length, 65 in total, so the
    // message just spills into a second 64-byte block of SHA-1 and SHA-256.
    const std::string twoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 112 bytes long. SHA-384 and SHA-512 use 128-byte blocks and a 16-byte length, so 112 + 1 +
    // 16 = 129 bytes spill into a second block in the same way.
    const std::string fourBlock =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
        "nopqrstu";
    // Each algorithm gets a short, an empty and a multi-block message. The million "a" fill
    // exactly 15625 blocks of 64 bytes, so the padding there takes a block of its own.
    const DigestCase cases[] = {
        {DigestAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::sha1, twoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestAlgorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::sha256, twoBlock, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestAlgorithm::sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {DigestAlgorithm::sha384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {DigestAlgorithm::sha384, fourBlock,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {DigestAlgorithm::sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
         "643ce80e2a9ac94fa54ca49f"},
        {DigestAlgorithm::sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd"
         "47417a81a538327af927da3e"},
        {DigestAlgorithm::sha512, fourBlock,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329ee"
         "b6dd26545e96e55b874be909"},
        {DigestAlgorithm::sha256, std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const Bytes out = digest(c.algorithm, bytesFromString(c.message));
        // Only the first 16 characters label a failure, since one message is a million characters
        // long.
        EXPECT_EQ(hex(out), c.expectedHex) << c.message.substr(0, 16);
        // digestLength reports the size without hashing, so it has to agree with what digest
        // really returns.
        EXPECT_EQ(out.size(), digestLength(c.algorithm));
    }
}

// The digest's text is upper-case hex, two digits per byte, leading zeros kept.
TEST(CryptoSha1Digest, TextIsUpperCaseHexInByteOrder) {
    // The same two answers as in the SHA-1 rows above, but in capitals, since hexString uses the
    // other letter case from the hex helper here.
    EXPECT_EQ(Sha1Digest::of(bytesFromString("abc")).hexString(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(Sha1Digest::of(Bytes{}).hexString(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // The digest is kept in a variable so that begin() and end() refer to the same object. Going
    // through bytes() shows that the raw bytes and the text describe the same digest.
    const auto empty = Sha1Digest::of(Bytes{});
    EXPECT_EQ(hex(Bytes(empty.bytes().begin(), empty.bytes().end())), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// One key and message with the expected result for each of three algorithms, because RFC 4231
// publishes them together.
struct HmacCase {
    std::string name;
    Bytes key;
    Bytes data;
    std::string sha256;
    std::string sha384;
    std::string sha512;
};

// RFC 4231 test cases 1-4, 6 and 7 (case 5 checks truncation, which is not ours to do).
TEST(CryptoHmac, MatchesRfc4231) {
    // The keys cover both sides of the block size. Those of 4, 20 and 25 bytes are padded with
    // zeros, while the 131-byte ones exceed both the 64-byte block of SHA-256 and the 128-byte
    // block of SHA-384 and SHA-512, so all three algorithms must hash them first.
    const HmacCase cases[] = {
        {"case 1", repeated(0x0b, 20), bytesFromString("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914e"
         "eb61f1702e696c203a126854"},
        {"case 2", bytesFromString("Jefe"), bytesFromString("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
         "4d4a6b4b636e070a38bce737"},
        {"case 3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337"
         "bee8942674278859e13292fb"},
        {"case 4", unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741"
         "120c4f2de2adebeb10a298dd"},
        {"case 6", repeated(0xaa, 131), bytesFromString("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73"
         "f63f0aec8b915a985d786598"},
        {"case 7", repeated(0xaa, 131),
         bytesFromString("This is a test using a larger than block-size key and a larger than block-size data. The "
                         "key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb"
         "6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(hmac(DigestAlgorithm::sha256, c.key, c.data)), c.sha256) << c.name;
        EXPECT_EQ(hex(hmac(DigestAlgorithm::sha384, c.key, c.data)), c.sha384) << c.name;
        EXPECT_EQ(hex(hmac(DigestAlgorithm::sha512, c.key, c.data)), c.sha512) << c.name;
    }
}

TEST(CryptoHmac, Sha1AndEmptyInputs) {
    // RFC 2202 test case 2.
    EXPECT_EQ(
        hex(hmac(DigestAlgorithm::sha1, bytesFromString("Jefe"), bytesFromString("what do ya want for nothing?"))),
        "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // An empty key is a valid HMAC key (it is padded with zeros like any short key).
    EXPECT_EQ(hex(hmac(DigestAlgorithm::sha256, Bytes{}, Bytes{})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // This differs from the plain SHA-1 of an empty message (da39a3ee...), because HMAC still
    // hashes the padded key blocks.
    EXPECT_EQ(hex(hmac(DigestAlgorithm::sha1, Bytes{}, Bytes{})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(CryptoConstantTimeEquals, ComparesLengthAndContent) {
    struct Case {
        Bytes lhs;
        Bytes rhs;
        bool equal;
    };
    // The differing byte sits once at the end and once at the start, so a comparison that skips
    // either end fails. Unequal lengths appear with the shorter side on the left and on the right,
    // and {} against {0} shows that a missing byte does not count as zero.
    const Case cases[] = {
        {{}, {}, true},
        {{1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3}, {1, 2, 4}, false},
        {{1, 2, 3}, {9, 2, 3}, false},
        {{1, 2, 3}, {1, 2}, false},  // a prefix is not equal
        {{1, 2}, {1, 2, 3}, false},
        {{}, {0}, false},
    };
    for (const auto& c : cases) {
        // Only the answers are checked here, not the time taken. Both sides are printed as hex,
        // because the rows have no names.
        EXPECT_EQ(constantTimeEquals(c.lhs, c.rhs), c.equal) << hex(c.lhs) << " vs " << hex(c.rhs);
    }
}

}  // namespace
}  // namespace platform::crypto
