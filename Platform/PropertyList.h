#pragma once

#include <cstdint>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Value.h"

// Property lists in the XML and binary ("bplist00") formats, read into and written from platform::Value.
//
// Kinds map one to one: Boolean, integer (signed 64-bit), real, text (UTF-8), data (Bytes), date, array and
// dictionary (text keys). A property list has no null, so a null anywhere cannot be written.
namespace platform::plist {

enum class Format { xml, binary };

// Errors are platform errors of this domain and code (the platform's "property list is corrupt" code); the
// description says what was wrong and the user info carries a "NSDebugDescription" with details.
inline constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kReadCorruptErrorCode = 3840;
inline constexpr std::int64_t kWriteInvalidErrorCode = 3851;

// XML or binary, detected from the bytes. The old text format ("{ key = value; }") cannot be read and is
// refused with an Error, as is anything else that is not a well-formed property list.
Result<Value, Error> parse(const Bytes& bytes);

// Fails when the value holds something a property list cannot represent: a null, text that is not valid
// UTF-8 or holds a NUL character, or a date outside the range the format can hold.
Result<Bytes, Error> serialize(const Value& value, Format format);

}  // namespace platform::plist
