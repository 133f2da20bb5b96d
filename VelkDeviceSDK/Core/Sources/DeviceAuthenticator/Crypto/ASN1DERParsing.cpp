/*
 * Converts a DER-encoded signature, a sequence of two integers, into the fixed 64-byte form of r
 * followed by s. readTLV splits off one element, using readLengthField for its length; skipTLV
 * steps over an element to reach the next, and fixedSizeInteger brings each number to 32 bytes.
 * Announced lengths are checked against the bytes left before anything is copied, and malformed
 * input ends in an ASN1DERParsingError.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ASN1DERParsing.h"

#include <algorithm>

namespace velk::sdk {

namespace {

// A length needs at most eight bytes to reach any size this process can hold; more is never a signature.
constexpr std::size_t kMaxLengthBytes = 8;

}  // namespace

// The tags carry information only for incorrectTypeTag; the other factories do not pass them.
ASN1DERParsingError::ASN1DERParsingError(Kind kind, std::string description, std::uint8_t actualTag,
                                         std::uint8_t expectedTag)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), std::move(description)),
      kind_(kind),
      actualTag_(actualTag),
      expectedTag_(expectedTag) {}

ASN1DERParsingError ASN1DERParsingError::incorrectTypeTag(std::uint8_t actualTag, std::uint8_t expectedTag) {
    return ASN1DERParsingError(Kind::incorrectTypeTag, {}, actualTag, expectedTag);
}
ASN1DERParsingError ASN1DERParsingError::incorrectLengthFieldLength() {
    return ASN1DERParsingError(Kind::incorrectLengthFieldLength, {});
}
ASN1DERParsingError ASN1DERParsingError::incorrectValueLength() {
    return ASN1DERParsingError(Kind::incorrectValueLength, {});
}
ASN1DERParsingError ASN1DERParsingError::incorrectTLVLength() {
    return ASN1DERParsingError(Kind::incorrectTLVLength, {});
}
// For 34 bytes and a width of 32 the text says "34 bytes long when it should be < 33": one byte
// above the width is still allowed, for a leading zero.
ASN1DERParsingError ASN1DERParsingError::integerTooLong(std::size_t length, std::size_t width) {
    return ASN1DERParsingError(Kind::integerTooLong, "ASN.1 integer is " + std::to_string(length) +
                                                         " bytes long when it should be < " +
                                                         std::to_string(width + 1) + ".");
}

// Returns the whole length field, its first byte included, and moves position to the first value
// byte. A first byte below 0x80 is the length itself; otherwise its low seven bits count the
// length bytes that follow. In 30 81 80 with position 1, the field is 81 80 and position becomes
// 3. The caller must ensure position is inside bytes.
platform::Bytes readLengthField(std::span<const std::uint8_t> bytes, std::size_t& position) {
    const std::uint8_t first = bytes[position];
    if (first < 0x80) {
        ++position;
        return {first};
    }
    const std::size_t count = first - 0x80u;
    // position < size, so the subtraction cannot wrap.
    if (count >= bytes.size() - position || count > kMaxLengthBytes) {
        throw ASN1DERParsingError::incorrectLengthFieldLength();
    }
    platform::Bytes field(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                          bytes.begin() + static_cast<std::ptrdiff_t>(position + 1 + count));
    position += 1 + count;
    return field;
}

ASN1TLV readTLV(std::span<const std::uint8_t> bytes) {
    // A tag and one length byte are the least an element can have; this also guarantees that
    // position 1 is valid for readLengthField.
    if (bytes.size() < 2) throw ASN1DERParsingError::incorrectTLVLength();
    ASN1TLV element;
    element.tag = bytes[0];
    std::size_t position = 1;
    element.lengthField = readLengthField(bytes, position);

    std::uint64_t length = 0;
    if (element.lengthField.size() == 1) {
        length = element.lengthField[0];
    } else {
        // Starts at 1 to pass over the count byte, then folds big-endian: 82 01 00 gives 1, then
        // 256. At most eight bytes arrive here, so the 64-bit result cannot overflow.
        for (std::size_t i = 1; i < element.lengthField.size(); ++i) length = (length << 8) | element.lengthField[i];
    }
    // Compared against what is left, so a huge announced length cannot overflow the end position.
    if (length > bytes.size() - position) throw ASN1DERParsingError::incorrectValueLength();
    const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(position);
    // The value is copied, so the element does not depend on the input buffer. Input may run on
    // past the element, which is how r is read from content that also holds s.
    element.value.assign(start, start + static_cast<std::ptrdiff_t>(length));
    return element;
}

// Returns a view into the caller's bytes, which must outlive it. For 02 01 05 02 01 07 the first
// element takes 1 + 1 + 1 = 3 bytes, and the result starts at the second 02.
std::span<const std::uint8_t> skipTLV(bool expectingInteger, std::span<const std::uint8_t> bytes) {
    const ASN1TLV element = readTLV(bytes);
    const std::uint8_t expected = expectingInteger ? kASN1IntegerTag : kASN1SequenceTag;
    if (element.tag != expected) throw ASN1DERParsingError::incorrectTypeTag(element.tag, expected);
    const std::size_t consumed = 1 + element.lengthField.size() + element.value.size();
    return bytes.subspan(std::min(consumed, bytes.size()));
}

// DER integers vary in length: a zero byte is put in front when the top bit is set, and leading
// zeros are otherwise dropped. For size 32, a 33-byte value loses its zero byte and a 31-byte
// value gains one in front.
platform::Bytes fixedSizeInteger(std::span<const std::uint8_t> value, std::size_t size) {
    if (value.size() == size + 1) {
        // Only the sign byte of a positive number may go; anything else would lose a significant byte.
        if (value[0] != 0x00) throw ASN1DERParsingError::integerTooLong(value.size(), size);
        return platform::Bytes(value.begin() + 1, value.end());
    }
    if (value.size() > size + 1) throw ASN1DERParsingError::integerTooLong(value.size(), size);
    // Longer values have been dealt with above, so this subtraction cannot wrap; padding goes in
    // front because the number is big-endian.
    platform::Bytes fixed(size - value.size(), 0x00);
    fixed.insert(fixed.end(), value.begin(), value.end());
    return fixed;
}

platform::Bytes rawSignature(std::span<const std::uint8_t> der) {
    constexpr std::size_t kCoordinateSize = 32;
    const ASN1TLV sequence = readTLV(der);
    if (sequence.tag != kASN1SequenceTag) throw ASN1DERParsingError::incorrectTypeTag(sequence.tag, kASN1SequenceTag);
    // A view of sequence.value, so sequence has to stay alive until both integers have been read.
    const std::span<const std::uint8_t> content(sequence.value);

    const ASN1TLV r = readTLV(content);
    if (r.tag != kASN1IntegerTag) throw ASN1DERParsingError::incorrectTypeTag(r.tag, kASN1IntegerTag);
    const ASN1TLV s = readTLV(skipTLV(true, content));
    if (s.tag != kASN1IntegerTag) throw ASN1DERParsingError::incorrectTypeTag(s.tag, kASN1IntegerTag);

    // Each half is padded separately, so s always begins at offset 32 however short r was.
    platform::Bytes raw = fixedSizeInteger(r.value, kCoordinateSize);
    const platform::Bytes fixedS = fixedSizeInteger(s.value, kCoordinateSize);
    raw.insert(raw.end(), fixedS.begin(), fixedS.end());
    return raw;
}

}  // namespace velk::sdk
