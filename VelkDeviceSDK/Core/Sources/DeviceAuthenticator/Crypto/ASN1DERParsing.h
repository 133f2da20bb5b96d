#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Error.h"

// A small, strict reader for the one DER structure the device signs with: an ECDSA signature, a SEQUENCE
// of two INTEGERs r and s. JSON Web Tokens carry r and s as fixed-width big-endian numbers instead.
namespace velk::sdk {

inline constexpr std::uint8_t kASN1SequenceTag = 0x30;
inline constexpr std::uint8_t kASN1IntegerTag = 0x02;

// Why a DER input was refused. Domain "DeviceAuthenticator.ASN1DERParsingError", the case's position as
// code; only integerTooLong has a text of its own.
class ASN1DERParsingError : public platform::Error {
public:
    enum class Kind {
        // An element's tag is not the one the caller requires.
        incorrectTypeTag,
        // A long-form length announces more length bytes than the input holds, or more than 8.
        incorrectLengthFieldLength,
        // An element's value runs past the end of the input.
        incorrectValueLength,
        // The input is shorter than two bytes.
        incorrectTLVLength,
        // An INTEGER does not fit the fixed width: longer than width + 1 bytes, or width + 1 bytes without
        // the leading 0x00 of a positive number.
        integerTooLong,
    };

    static constexpr const char* kDomain = "DeviceAuthenticator.ASN1DERParsingError";

    static ASN1DERParsingError incorrectTypeTag(std::uint8_t actualTag, std::uint8_t expectedTag);
    static ASN1DERParsingError incorrectLengthFieldLength();
    static ASN1DERParsingError incorrectValueLength();
    static ASN1DERParsingError incorrectTLVLength();
    // "ASN.1 integer is <length> bytes long when it should be < <width + 1>."
    static ASN1DERParsingError integerTooLong(std::size_t length, std::size_t width);

    Kind kind() const { return kind_; }
    std::uint8_t actualTag() const { return actualTag_; }
    std::uint8_t expectedTag() const { return expectedTag_; }

private:
    ASN1DERParsingError(Kind kind, std::string description, std::uint8_t actualTag = 0, std::uint8_t expectedTag = 0);

    Kind kind_;
    std::uint8_t actualTag_;
    std::uint8_t expectedTag_;
};

// One element: its tag, its length field exactly as found (one byte in the short form; the prefix byte and
// the length bytes in the long form) and its value.
struct ASN1TLV {
    std::uint8_t tag = 0;
    platform::Bytes lengthField;
    platform::Bytes value;

    bool operator==(const ASN1TLV&) const = default;
};

// The first element of the input; bytes after its value are not looked at. The tag's class and constructed
// bits are not checked.
ASN1TLV readTLV(std::span<const std::uint8_t> bytes);

// The length field that starts at `position` (which must lie inside the input); `position` moves past it.
// A lone long-form prefix 0x80 is a one-byte field that reads as 128.
platform::Bytes readLengthField(std::span<const std::uint8_t> bytes, std::size_t& position);

// What follows the first element, which must be an INTEGER when expectingInteger is set and a SEQUENCE
// otherwise.
std::span<const std::uint8_t> skipTLV(bool expectingInteger, std::span<const std::uint8_t> bytes);

// An INTEGER's value bytes as exactly `size` bytes: the sign byte of a width + 1 byte number dropped,
// shorter numbers padded with zero bytes in front. Throws integerTooLong when the number does not fit.
platform::Bytes fixedSizeInteger(std::span<const std::uint8_t> value, std::size_t size);

// The 64-byte r || s of a DER-encoded P-256 ECDSA signature. Anything after the SEQUENCE, and anything in
// it after s, is ignored.
platform::Bytes rawSignature(std::span<const std::uint8_t> der);

}  // namespace velk::sdk
