/*
 * Checks and parses JSON bytes in a fixed order: encoding, nesting depth, syntax, then the kind of
 * the top level. The first check that fails ends the call, and parseFailure wraps its account in
 * an error, so callers get a failed result instead of a decoding exception.
 */
#include "OidcClient/Core/VLKJSON.h"

#include <memory>
#include <string>
#include <string_view>

#include "OidcClient/Core/VLKErrorUtilities.h"
#include "Platform/Encoding.h"

namespace velk::oidc::json {

namespace {

constexpr std::size_t kMaximumDepth = 256;
// The platform's JSON reader reports its errors in this domain with this code.
constexpr const char* kParserErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kParserErrorCode = 3840;

platform::Result<platform::json::Json> parseFailure(const std::string& account) {
    auto underlying = std::make_shared<const platform::Error>(kParserErrorDomain, kParserErrorCode, account);
    return platform::Result<platform::json::Json>::failure(
        VLKErrorUtilities::errorWithCode(VLKErrorCode::JSONDeserializationError, underlying, account));
}

}  // namespace

platform::Result<platform::json::Json> parseObjectOrList(const platform::Bytes& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!platform::encoding::isValidUtf8(text)) return parseFailure("The data is not valid UTF-8 text.");
    // Must come before the parse, so that a text nested 257 levels deep is refused while it is
    // still plain text.
    if (!platform::json::nestingWithin(text, kMaximumDepth)) {
        return parseFailure("The JSON text nests deeper than " + std::to_string(kMaximumDepth) + " levels.");
    }
    platform::json::Json parsed;
    try {
        parsed = platform::json::parse(text);
    } catch (const platform::json::DecodingError& error) {
        return parseFailure(error.what());
    }
    // A lone value such as 42 or "a" is well-formed JSON but is refused here.
    if (!parsed.is_object() && !parsed.is_array()) {
        return parseFailure("JSON text did not start with array or object and option to allow fragments not set.");
    }
    return platform::Result<platform::json::Json>::success(std::move(parsed));
}

}  // namespace velk::oidc::json
