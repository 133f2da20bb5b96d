/*
 * Checks the DER reader that turns a signature, a SEQUENCE of two INTEGERs, into 64 raw bytes, r
 * before s, each 32 bytes wide. Small builders assemble the input byte by byte, so that a test can
 * also produce malformed elements. The tests go from whole signatures down to the steps beneath
 * them: reading one element, skipping one, and bringing an integer to a fixed width. Refusals are
 * checked by error kind, so inputs that fail for different reasons stay distinguishable.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ASN1DERParsing.h"

namespace velk::sdk {
namespace {

using platform::Bytes;
using DERErrorKind = ASN1DERParsingError::Kind;

// The parentheses matter: with braces the two arguments would be read as a list of two bytes.
Bytes repeat(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An element with a short-form length.
Bytes tlv(std::uint8_t tag, const Bytes& value) {
    // Holds for values up to 127 bytes. From 128 on, the length byte's top bit would be set and
    // announce the long form. The largest content built here is 70 bytes.
    return concat({{tag, static_cast<std::uint8_t>(value.size())}, value});
}

// r = 0x11.., s = 0x22.. as a SEQUENCE, with the integers' widths chosen by the caller.
Bytes signature(const Bytes& r, const Bytes& s) {
    // Two 32-byte integers take 34 bytes each with tag and length, so the sequence announces 68.
    // Nothing is padded or stripped, which lets a case pass integers of a wrong width.
    return tlv(0x30, concat({tlv(0x02, r), tlv(0x02, s)}));
}

Bytes raw(const Bytes& r32, const Bytes& s32) {
    return concat({r32, s32});
}

// A case with an expected value must parse, and its error fields are then ignored. Without one,
// the error kind must match, and the two tags count only for incorrectTypeTag.
struct DerSignatureCase {
    std::string name;
    Bytes der;
    std::optional<Bytes> expected;  // the raw signature, or
    DERErrorKind error = DERErrorKind::incorrectTLVLength;
    std::uint8_t actualTag = 0, expectedTag = 0;
};

TEST(ASN1DERParsingTest, RawSignatureFromDerEdgeCases) {
    // 0x81 has its top bit set, so strict DER would put a zero byte before r. The cases use r both
    // with and without that byte and expect the same raw signature.
    const Bytes r32 = repeat(0x81, 32), s32 = repeat(0x22, 32);
    // 34 + 34 bytes of integers and 2 bytes of filler make 70, a length that the short and the
    // long form can both express.
    const Bytes content70 = concat({tlv(0x02, repeat(0x11, 32)), tlv(0x02, s32), repeat(0x00, 2)});
    const Bytes expectedRaw = raw(r32, s32);
    const Bytes shortS = repeat(0x22, 31);
    Bytes asSet = signature(r32, s32);
    asSet[0] = 0x31;

    // Each refused input is broken in one place. The value announced as 5 bytes has only 2. The
    // field with nine length bytes would give 4, and 4 value bytes follow, so only the field's
    // width is at fault. Eight bytes of 0xFF announce 2^64 - 1, where adding the header size in 64
    // bits would wrap to a small number and pass a careless bounds check.
    const std::vector<DerSignatureCase> cases = {
        {"empty input", {}, std::nullopt, DERErrorKind::incorrectTLVLength},
        {"single byte", {0x30}, std::nullopt, DERErrorKind::incorrectTLVLength},
        {"long form without its length byte", {0x30, 0x81}, std::nullopt, DERErrorKind::incorrectLengthFieldLength},
        {"value shorter than announced", {0x30, 0x05, 0x02, 0x01}, std::nullopt, DERErrorKind::incorrectValueLength},
        {"not a sequence", asSet, std::nullopt, DERErrorKind::incorrectTypeTag, 0x31, 0x30},
        {"first value not an integer", tlv(0x30, concat({tlv(0x03, r32), tlv(0x02, s32)})), std::nullopt,
         DERErrorKind::incorrectTypeTag, 0x03, 0x02},
        {"second value not an integer", tlv(0x30, concat({tlv(0x02, r32), tlv(0x04, s32)})), std::nullopt,
         DERErrorKind::incorrectTypeTag, 0x04, 0x02},
        {"s missing", tlv(0x30, tlv(0x02, r32)), std::nullopt, DERErrorKind::incorrectTLVLength},
        {"s truncated inside the sequence", tlv(0x30, concat({tlv(0x02, r32), {0x02, 0x20, 0x22}})), std::nullopt,
         DERErrorKind::incorrectValueLength},
        {"32-byte integers pass unchanged", signature(r32, s32), expectedRaw},
        {"33-byte integer loses its sign byte", signature(concat({{0x00}, r32}), s32), expectedRaw},
        {"31-byte integer is padded in front", signature(r32, shortS), raw(r32, concat({{0x00}, shortS}))},
        {"1-byte integer is padded to 32", signature({0x05}, s32), raw(concat({repeat(0, 31), {0x05}}), s32)},
        {"33-byte integer without the leading zero", signature(concat({{0x01}, r32}), s32), std::nullopt,
         DERErrorKind::integerTooLong},
        {"34-byte integer", signature(concat({{0x00, 0x00}, r32}), s32), std::nullopt, DERErrorKind::integerTooLong},
        {"bytes after the sequence are ignored", concat({signature(r32, s32), {0xDE, 0xAD}}), expectedRaw},
        {"bytes after s inside the sequence are ignored",
         tlv(0x30, concat({tlv(0x02, r32), tlv(0x02, s32), {0x05, 0x00}})), expectedRaw},
        {"long-form sequence length reads like the short form",
         concat({{0x30, 0x81, static_cast<std::uint8_t>(content70.size())}, content70}), raw(repeat(0x11, 32), s32)},
        {"short-form sequence of the same content", tlv(0x30, content70), raw(repeat(0x11, 32), s32)},
        {"nine length bytes are refused", concat({{0x30, 0x89}, repeat(0x00, 8), {0x04}, repeat(0x00, 4)}),
         std::nullopt, DERErrorKind::incorrectLengthFieldLength},
        {"huge eight-byte length does not wrap", concat({{0x30, 0x88}, repeat(0xFF, 8), signature(r32, s32)}),
         std::nullopt, DERErrorKind::incorrectValueLength},
    };
    ASSERT_EQ(content70.size(), 70u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(rawSignature(c.der), *c.expected);
            continue;
        }
        try {
            rawSignature(c.der);
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ASN1DERParsingError& error) {
            EXPECT_EQ(error.kind(), c.error);
            EXPECT_EQ(error.domain(), ASN1DERParsingError::kDomain);
            if (c.error == DERErrorKind::incorrectTypeTag) {
                EXPECT_EQ(error.actualTag(), c.actualTag);
                EXPECT_EQ(error.expectedTag(), c.expectedTag);
            }
        }
    }
}

// The field is returned with its bytes as they stood, even where a shorter form would do: 0x81
// 0x03 and 0x03 both mean 3. In 0x82 0x01 0x00 two bytes follow, read with the high byte first as
// 1 * 256 + 0 = 256.
TEST(ASN1DERParsingTest, ReadsLengthFieldsAsFound) {
    struct LengthCase {
        Bytes input;
        Bytes field;
        std::size_t valueSize;
    };
    // A lone long-form prefix is a one-byte field that reads as 128.
    const std::vector<LengthCase> cases = {
        {concat({{0x04, 0x03}, repeat(1, 3)}), {0x03}, 3},
        {concat({{0x04, 0x81, 0x03}, repeat(1, 3)}), {0x81, 0x03}, 3},
        {concat({{0x04, 0x82, 0x01, 0x00}, repeat(1, 256)}), {0x82, 0x01, 0x00}, 256},
        {concat({{0x04, 0x80}, repeat(1, 128)}), {0x80}, 128},
        {concat({{0x04, 0x88}, repeat(0, 7), {0x02}, repeat(1, 2)}), concat({{0x88}, repeat(0, 7), {0x02}}), 2},
    };
    for (const auto& c : cases) {
        const ASN1TLV element = readTLV(c.input);
        EXPECT_EQ(element.tag, 0x04);
        EXPECT_EQ(element.lengthField, c.field);
        EXPECT_EQ(element.value, repeat(1, c.valueSize));
    }
}

// The flag selects the expected tag: true stands for an integer, 0x02, and false for a sequence,
// 0x30. Skipping the first of two integers leaves the second whole, header included, and skipping
// the last element leaves nothing.
TEST(ASN1DERParsingTest, SkipsOneElementOfTheExpectedKind) {
    const Bytes two = concat({tlv(0x02, {0x01}), tlv(0x02, {0x02})});
    const auto rest = skipTLV(true, two);
    EXPECT_EQ(Bytes(rest.begin(), rest.end()), tlv(0x02, {0x02}));
    EXPECT_TRUE(skipTLV(false, tlv(0x30, {0x01})).empty());
    try {
        // The input is well formed, so only the tag can cause the refusal.
        skipTLV(false, two);
        ADD_FAILURE() << "an integer was skipped as a sequence";
    } catch (const ASN1DERParsingError& error) {
        EXPECT_EQ(error.kind(), DERErrorKind::incorrectTypeTag);
        EXPECT_EQ(error.actualTag(), 0x02);
        EXPECT_EQ(error.expectedTag(), 0x30);
    }
}

TEST(ASN1DERParsingTest, RefusesIntegersWiderThanTheFixedSize) {
    try {
        fixedSizeInteger(repeat(0x7F, 34), 32);
        ADD_FAILURE() << "no error";
    } catch (const ASN1DERParsingError& error) {
        EXPECT_EQ(error.kind(), DERErrorKind::integerTooLong);
        // The limit in the message is the fixed size plus one, 32 + 1, which leaves room for a
        // sign byte in the wording.
        EXPECT_EQ(error.description(), "ASN.1 integer is 34 bytes long when it should be < 33.");
    }
    // An empty integer is not an error: it is padded in front like any short one and becomes 32
    // zero bytes.
    EXPECT_EQ(fixedSizeInteger({}, 32), repeat(0, 32));
}

}  // namespace
}  // namespace velk::sdk
