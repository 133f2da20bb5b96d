/*
 * Tests tokens from parsing to signing: which fault is reported first, the nesting limit, base64
 * decoding, typed claim access, and building with and without a signer. Parse tests assemble
 * compact texts from raw strings, so they can contain input that is not valid JSON or UTF-8. The
 * signature test takes the RFC 7515 example as fixed data and varies the payload, the key or the
 * algorithm to provoke a refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "Platform/Encoding.h"
#include "VelkJWT/HMACSignature.h"
#include "VelkJWT/JSONWebToken.h"

namespace velk::jwt {
namespace {

using Part = JSONWebToken::Part;
using TokenError = JSONWebToken::Error;
using platform::Date;

// Encodes the bytes without looking at them, so a part can be made from broken JSON or invalid
// UTF-8.
std::string encoded(const std::string& text) {
    return platform::encoding::base64UrlEncode(platform::bytesFromString(text));
}

// Header and payload are given as plain text, but the signature must already be encoded. Parsing
// only decodes the signature and does not verify it, so the default just has to be decodable.
std::string token(const std::string& header, const std::string& payload, const std::string& signature = "c2ln") {
    return encoded(header) + "." + encoded(payload) + "." + signature;
}

const std::string kRs256Header = R"({"alg":"RS256","typ":"JWT"})";
const std::string kPayload = R"({"iss":"https://org.example","n":1})";

// RFC 7515 appendix A.1.
const std::string kRfcHeader = "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9";
// Carries iss "joe", exp 1300819380 and the is_root flag that the claims test reads back. The
// encoded JSON contains line breaks and spaces, so claims written out again would not give this
// text.
const std::string kRfcPayload =
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
const std::string kRfcHS256Token = kRfcHeader + "." + kRfcPayload + ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The key is base64url text too and has to be decoded before use; the characters themselves would
// form a different key.
const std::string kRfcHS256Key =
    "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow";

// Which check fails first: each row breaks one step, plus a later one, to show the order.
TEST(JSONWebTokenParse, ReportsTheFirstFailingStep) {
    struct Row {
        std::string name;
        std::string text;
        std::string typ;
        std::optional<TokenError> expected;  // no value: parses
    };
    // The rows with two faults fix the order of the steps: the signature is decoded before the
    // header's JSON is read, typ is checked before alg, and alg before the payload's JSON. An
    // array counts as a structure error, while null or a bare text counts as invalid JSON. A typ
    // that is missing or not a text is accepted, and the comparison of typ ignores letter case.
    const Row rows[] = {
        {"two parts", "a.b", "JWT", TokenError::badTokenStructure()},
        {"four parts", "a.b.c.d", "JWT", TokenError::badTokenStructure()},
        {"no dot", "", "JWT", TokenError::badTokenStructure()},
        {"empty middle part still splits into three", "a..c", "JWT",
         TokenError::cannotDecodeBase64Part(Part::header, "a")},
        {"header of length 1 mod 4", "abcde." + encoded(kPayload) + ".c2ln", "JWT",
         TokenError::cannotDecodeBase64Part(Part::header, "abcde")},
        {"header with white space", "eyJh bGc." + encoded(kPayload) + ".c2ln", "JWT",
         TokenError::cannotDecodeBase64Part(Part::header, "eyJh bGc")},
        {"payload not base64url", encoded(kRs256Header) + ".e30*.c2ln", "JWT",
         TokenError::cannotDecodeBase64Part(Part::payload, "e30*")},
        {"signature not base64url, header not JSON", encoded("abc") + "." + encoded(kPayload) + ".a", "JWT",
         TokenError::cannotDecodeBase64Part(Part::signature, "a")},
        {"misplaced padding in signature", token(kRs256Header, kPayload, "c2=ln"), "JWT",
         TokenError::cannotDecodeBase64Part(Part::signature, "c2=ln")},
        {"header is an array", token("[1]", kPayload), "JWT", TokenError::invalidJSONStructure(Part::header)},
        {"header is null", token("null", kPayload), "JWT", TokenError::invalidJSON(Part::header, "")},
        {"header is not JSON", token("abc", kPayload), "JWT", TokenError::invalidJSON(Part::header, "")},
        {"header is a bare text", token(R"("RS256")", kPayload), "JWT", TokenError::invalidJSON(Part::header, "")},
        {"wrong type before missing alg", token(R"({"typ":"JOSE"})", "[1]"), "JWT",
         TokenError::typeIsNotAJSONWebToken()},
        {"type differs from the expected one", token(R"({"alg":"RS256","typ":"jwt"})", kPayload), "velk-devicebind+jwt",
         TokenError::typeIsNotAJSONWebToken()},
        {"alg is a number", token(R"({"alg":256})", kPayload), "JWT", TokenError::missingSignatureAlgorithm()},
        {"alg missing", token("{}", kPayload), "JWT", TokenError::missingSignatureAlgorithm()},
        {"unknown alg before bad payload", token(R"({"alg":"HS999"})", "not json"), "JWT",
         TokenError::invalidSignatureAlgorithm("HS999")},
        {"payload is an array", token(kRs256Header, "[1]"), "JWT", TokenError::invalidJSONStructure(Part::payload)},
        {"payload is not JSON", token(kRs256Header, "{\"a\":"), "JWT", TokenError::invalidJSON(Part::payload, "")},
        {"payload with invalid UTF-8", token(kRs256Header, "{\"a\":\"\xff\"}"), "JWT",
         TokenError::invalidJSON(Part::payload, "")},
        {"type compared in upper case", token(R"({"alg":"RS256","typ":"jwt"})", kPayload), "JWT", std::nullopt},
        {"device type compared in upper case", token(R"({"alg":"RS256","typ":"Velk-DeviceBind+JWT"})", kPayload),
         "velk-devicebind+jwt", std::nullopt},
        {"no type", token(R"({"alg":"RS256"})", kPayload), "JWT", std::nullopt},
        {"type that is not a text", token(R"({"alg":"RS256","typ":5})", kPayload), "velk-devicebind+jwt", std::nullopt},
        {"alg none in any case", token(R"({"alg":"nOnE"})", "{}", ""), "JWT", std::nullopt},
        {"empty signature", token(kRs256Header, kPayload, ""), "JWT", std::nullopt},
    };
    for (const auto& row : rows) {
        try {
            // The constructor does the whole parse, so reaching the next line means that the text
            // was accepted.
            JSONWebToken parsed(row.text, row.typ);
            EXPECT_FALSE(row.expected.has_value()) << row.name << ": parsed";
        } catch (const TokenError& error) {
            // ASSERT leaves the test here when no error was expected, because the comparison below
            // dereferences the optional.
            ASSERT_TRUE(row.expected.has_value()) << row.name << ": failed with code " << error.code();
            EXPECT_EQ(error, *row.expected)
                << row.name << ": got code " << error.code() << " text '" << error.text() << "'";
            // The expected errors are made with an empty text, so a match above does not tell
            // whether the reader's message was filled in.
            if (error.errorCode() == TokenError::Code::invalidJSON) {
                EXPECT_FALSE(error.readerError().empty());
            }
        }
    }
}

// Nesting is bounded before parsing: a deep document from outside must not exhaust the stack when the
// claims are later copied.
TEST(JSONWebTokenParse, RefusesDeeplyNestedJSON) {
    // nested(3) gives "[[[]]]"; the object around it adds one more level.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const auto outcome = [](const std::string& text) -> std::optional<TokenError> {
        try {
            JSONWebToken parsed(text, "JWT");
            // Copying walks the nested values recursively, so an accepted depth has to survive
            // this step as well as the parse.
            JSONWebToken::Payload copy = parsed.payload();
            return std::nullopt;
        } catch (const TokenError& error) {
            return error;
        }
    };
    const std::string none = R"({"alg":"none"})";
    EXPECT_EQ(outcome(token(none, "{\"x\":" + nested(255) + "}")), std::nullopt);  // 256 levels with the object
    // One level above the limit: 256 arrays and the object make 257.
    EXPECT_EQ(outcome(token(none, "{\"x\":" + nested(256) + "}")), TokenError::invalidJSON(Part::payload, ""));
    EXPECT_EQ(outcome(token(none, "{\"x\":" + nested(500000) + "}")), TokenError::invalidJSON(Part::payload, ""));
    // The header is bounded like the payload, and the error names the part that was too deep.
    EXPECT_EQ(outcome(token(R"({"alg":"none","x":)" + nested(500000) + "}", "{}")),
              TokenError::invalidJSON(Part::header, ""));
    // Brackets inside texts are not nesting.
    EXPECT_EQ(outcome(token(none, "{\"x\":\"" + std::string(1000, '[') + "\\\"{\"}")), std::nullopt);
}

// Reads the RFC token back through the accessors. The compact text must return unchanged, because
// the signature was made over exactly those characters.
TEST(JSONWebTokenParse, KeepsPartsVerbatimAndReadsClaims) {
    const JSONWebToken parsed(kRfcHS256Token, "JWT");
    EXPECT_EQ(parsed.compactString(), kRfcHS256Token);
    EXPECT_EQ(parsed.compactData(), platform::bytesFromString(kRfcHS256Token));
    EXPECT_EQ(parsed.base64Part(Part::header), kRfcHeader);
    EXPECT_EQ(parsed.signatureAlgorithm(), SignatureAlgorithm::hmac(HashFunction::sha256));
    EXPECT_EQ(parsed.payload().issuer(), "joe");
    EXPECT_EQ(parsed.payload().expirationTime(), Date(1300819380));
    EXPECT_EQ(parsed.payload()["http://example.com/is_root"], Json(true));
    // The line break and the space after it survive, which shows that the bytes come from the
    // original text and not from JSON written out again.
    EXPECT_EQ(platform::stringFromBytes(parsed.decodedBytes(Part::header)), "{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}");
    // An HMAC-SHA256 signature has 256 / 8 = 32 bytes.
    EXPECT_EQ(parsed.decodedBytes(Part::signature).size(), 32u);
    // The header and signature are kept as read, so validation does not decode them again.
    EXPECT_EQ(Json(parsed.header()), (Json{{"typ", "JWT"}, {"alg", "HS256"}}));
    EXPECT_EQ(parsed.signature(), parsed.decodedBytes(Part::signature));
}

TEST(JSONWebTokenParse, TokenDecodingPadsAndTakesBothAlphabets) {
    struct Row {
        std::string text;
        std::optional<std::string> hex;
    };
    // Each digit holds 6 bits. "ab" is 011010 011011, which gives the byte 0x69 and leaves 1011
    // unused. The length, counted with any "=" already present, is filled up to a multiple of
    // four: "YWI" gains one sign and "YWE" does too. A remainder of 1, as in "a", "abcde" or
    // "ab===", is refused, because one left-over digit cannot fill a byte.
    const Row rows[] = {
        {"", ""},
        {"YWJj", "616263"},
        {"YWI", "6162"},
        {"YWI=", "6162"},  // padding already present counts in the length
        {"YWE", "6161"},
        {"ab==", "69"},  // unused low bits of the last digit are ignored
        {"ab=", "69"},   // gains one "=" to make a multiple of four
        {"-_8", "fbff"},
        {"+/8", "fbff"},  // the standard alphabet decodes too
        {"a", std::nullopt},
        {"abcde", std::nullopt},
        {"ab c", std::nullopt},
        {"a=bc", std::nullopt},
        {"ab===", std::nullopt},
        {"YW\nI", std::nullopt},
        {"YWI\xc3\xa9", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto decoded = JSONWebToken::tokenDecoding(row.text);
        // Both optionals must agree before they are dereferenced below. The empty text counts as a
        // success with zero bytes, not as a failure.
        ASSERT_EQ(decoded.has_value(), row.hex.has_value()) << "'" << row.text << "'";
        if (decoded) {
            EXPECT_EQ(platform::encoding::hexLower(*decoded), *row.hex) << row.text;
        }
    }
}

TEST(JSONWebTokenPayload, TypedAccessorsReadOnlyWhatTheyUnderstand) {
    // The claims have wrong or borderline types on purpose, to separate what an accessor converts
    // from what it reports as absent.
    JSONWebToken::Payload payload(Json::parse(R"({
        "iss": 5, "sub": "alice", "jti": null,
        "exp": "1700000000", "nbf": 1700000000.25, "iat": true,
        "aud": ["x", 5]
    })")
                                      .get<JSONObject>());
    EXPECT_EQ(payload.issuer(), std::nullopt);  // a number is not a text
    EXPECT_EQ(payload.subject(), "alice");
    EXPECT_EQ(payload.jwtIdentifier(), std::nullopt);
    EXPECT_EQ(payload["jti"], std::nullopt);            // null reads as absent
    EXPECT_EQ(payload.expirationTime(), std::nullopt);  // digits in a text are not a date
    // Reading keeps the fraction of a second, unlike the typed setters, which store whole seconds.
    EXPECT_EQ(payload.notBefore(), Date(1700000000.25));
    EXPECT_EQ(payload.issuedAt(), Date(1));  // a Boolean counts as a number
    // One element that is not a text empties the whole list; "x" is not returned on its own.
    EXPECT_TRUE(payload.audience().empty());

    // Each set replaces the claim, so aud passes through its possible shapes: one text, an empty
    // array, an array of texts and a number.
    payload.set("aud", Json("x"));
    EXPECT_EQ(payload.audience(), std::vector<std::string>{"x"});
    payload.set("aud", Json::array());
    EXPECT_TRUE(payload.audience().empty());
    // nlohmann turns a braced list into an object only when each element is itself a pair starting
    // with a text, so this one becomes an array.
    payload.set("aud", Json{"a", "b"});
    EXPECT_EQ(payload.audience(), (std::vector<std::string>{"a", "b"}));
    payload.set("aud", Json(5));
    EXPECT_TRUE(payload.audience().empty());
}

// Covers the stored form behind each setter, looking at the raw JSON and not only at what the
// typed getters return.
TEST(JSONWebTokenPayload, TypedWritesStoreTheDocumentedForms) {
    JSONWebToken::Payload payload;
    EXPECT_TRUE(payload.jsonPayload.empty());

    payload.setAudience({"x"});
    EXPECT_EQ(payload["aud"], Json("x"));  // one audience is a text, not an array
    payload.setAudience({"x", "y"});
    EXPECT_EQ(payload["aud"], (Json{"x", "y"}));
    // An empty list removes the claim instead of storing an empty array.
    payload.setAudience({});
    EXPECT_EQ(payload.jsonPayload.count("aud"), 0u);

    payload.setExpirationTime(Date(1700000000.9));
    EXPECT_EQ(payload["exp"], Json(1700000000));
    // nlohmann compares numbers across integer and floating types, so the equality above would
    // also hold for 1700000000.0; the integer form needs its own check.
    EXPECT_TRUE(payload["exp"]->is_number_integer());
    // Truncation gives -1 here, where rounding down would give -2.
    payload.setNotBefore(Date(-1.5));
    EXPECT_EQ(payload["nbf"], Json(-1));  // truncated toward zero
    // 1e19 lies beyond the largest signed 64-bit value, about 9.22e18, and NaN has no integer
    // form. In C++ converting a double that does not fit is undefined, so such dates must be
    // refused beforehand.
    EXPECT_THROW(payload.setIssuedAt(Date(1e19)), std::out_of_range);
    EXPECT_THROW(payload.setIssuedAt(Date(std::nan(""))), std::out_of_range);
    EXPECT_EQ(payload.jsonPayload.count("iat"), 0u);  // a refused write changes nothing
    // No value means removal, for the dates here as for the texts below.
    payload.setExpirationTime(std::nullopt);
    EXPECT_EQ(payload.jsonPayload.count("exp"), 0u);

    payload.setIssuer("https://org.example");
    payload.setSubject("u1");
    payload.setJwtIdentifier("j1");
    EXPECT_EQ(payload["iss"], Json("https://org.example"));
    payload.setIssuer(std::nullopt);
    EXPECT_EQ(payload.issuer(), std::nullopt);

    // The inner pair starts with a text, so nlohmann builds the object {"k":1} and not an array.
    payload.set("custom", Json{{"k", 1}});
    EXPECT_EQ(payload["custom"], (Json{{"k", 1}}));
    payload.set("custom", Json(nullptr));  // null removes
    EXPECT_EQ(payload.jsonPayload.count("custom"), 0u);
    // set takes an empty optional as a removal too, just like JSON null above.
    payload.set("sub", std::nullopt);
    EXPECT_EQ(payload.subject(), std::nullopt);
}

TEST(JSONWebTokenPayload, RegisteredClaimNamesAreExact) {
    using Claim = JSONWebToken::Payload::RegisteredClaim;
    EXPECT_EQ(registeredClaimFromString("iss"), Claim::Issuer);
    EXPECT_EQ(registeredClaimFromString("jti"), Claim::JWTIdentifier);
    // Both near misses are refused: another letter case, and the enumerator's word in place of the
    // claim's key.
    EXPECT_EQ(registeredClaimFromString("ISS"), std::nullopt);
    EXPECT_EQ(registeredClaimFromString("issuer"), std::nullopt);
    EXPECT_EQ(toString(Claim::NotBefore), "nbf");
}

TEST(JSONWebTokenEncode, UnsignedTokenRoundTrips) {
    JSONWebToken::Payload payload;
    payload.setSubject("alice");
    payload.set("n", Json(3));
    // Without a signer the algorithm is none and the signature part is empty. The dot before it
    // stays, because parsing below needs three parts.
    const JSONWebToken built(payload);

    EXPECT_EQ(built.signatureAlgorithm(), SignatureAlgorithm::none());
    EXPECT_TRUE(built.compactString().ends_with("."));
    // Compares parsed values, so key order and spacing in the header do not matter.
    EXPECT_EQ(Json::parse(platform::stringFromBytes(built.decodedBytes(Part::header))),
              (Json{{"alg", "none"}, {"typ", "JWT"}}));

    const JSONWebToken parsed(built.compactString(), "JWT");
    EXPECT_EQ(parsed.signatureAlgorithm(), SignatureAlgorithm::none());
    EXPECT_EQ(parsed.payload(), payload);
    EXPECT_EQ(parsed.compactString(), built.compactString());
}

// Checks that a signer supplies both the algorithm in the header and the signature bytes, and that
// failures while writing or signing reach the caller.
TEST(JSONWebTokenEncode, SignedTokenVerifiesAndErrorsPassThrough) {
    const HMACSignature signer(platform::bytesFromString("shared secret"), HashFunction::sha512);
    JSONWebToken::Payload payload;
    payload.setIssuer("https://org.example");
    const JSONWebToken built(payload, &signer);
    EXPECT_EQ(built.signatureAlgorithm(), SignatureAlgorithm::hmac(HashFunction::sha512));
    // SHA-512 gives 512 / 8 = 64 bytes.
    EXPECT_EQ(built.decodedBytes(Part::signature).size(), 64u);
    EXPECT_EQ(built.signature(), built.decodedBytes(Part::signature));
    // The header kept in memory must say the same as the encoded part, or a built token would
    // differ from the same text parsed again.
    EXPECT_EQ(Json(built.header()), Json::parse(platform::stringFromBytes(built.decodedBytes(Part::header))));
    // Validates the token after a trip through its text, the way a receiver would see it.
    EXPECT_TRUE(signer.validate(JSONWebToken(built.compactString(), "JWT")).succeeded());

    // Text that is not UTF-8 has no JSON form: the writer's error reaches the caller.
    JSONWebToken::Payload broken;
    // The byte 0xff never occurs in UTF-8. nlohmann stores the string unchecked and throws only
    // when writing it out, so set succeeds and building the token fails.
    broken.set("bad", Json(std::string("\xff")));
    // The braces matter: JSONWebToken(broken) as a statement would declare a new variable called
    // broken.
    EXPECT_THROW(JSONWebToken{broken}, nlohmann::json::exception);

    // Names a usable algorithm and fails only in sign, so the exception arises in the middle of
    // building the token.
    struct FailingSigner : TokenSigner {
        SignatureAlgorithm signatureAlgorithm() const override {
            return SignatureAlgorithm::hmac(HashFunction::sha256);
        }
        platform::Bytes sign(const platform::Bytes&) const override { throw platform::Error("test", 7, "no"); }
    } failing;
    EXPECT_THROW(JSONWebToken(payload, &failing), platform::Error);
}

// Starts from a token that verifies, so each refusal below can be traced to the one thing changed.
TEST(JSONWebTokenSignature, Rfc7515HS256AndItsForgeries) {
    const auto key = JSONWebToken::tokenDecoding(kRfcHS256Key);
    ASSERT_TRUE(key.has_value());
    const HMACSignature validator(*key, HashFunction::sha256);
    EXPECT_TRUE(validator.validate(JSONWebToken(kRfcHS256Token, "JWT")).succeeded());

    // Parsing happens before the check and throws on malformed input, so the texts passed in must
    // all parse. No value stands for a success or an error of another class.
    const auto failureOf = [&](const JSONWebTokenValidatorType& checker, const std::string& text) {
        const ValidationResult result = checker.validate(JSONWebToken(text, "JWT"));
        auto error = std::dynamic_pointer_cast<const SignatureValidatorError>(result.error());
        return error ? std::optional(error->errorCode()) : std::nullopt;
    };
    using Code = SignatureValidatorError::Code;

    // A changed claim ("joe" became "jon").
    const std::string tamperedPayload =
        encoded("{\"iss\":\"jon\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}");
    // Header and signature are the original ones, which leaves the payload as the sole cause of
    // the mismatch.
    const std::string tampered = kRfcHeader + "." + tamperedPayload + ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_EQ(failureOf(validator, tampered), Code::signatureMismatch);

    // The algorithm fits here, so the check gets as far as comparing signatures.
    const HMACSignature wrongKey(platform::bytesFromString("not the key"), HashFunction::sha256);
    EXPECT_EQ(failureOf(wrongKey, kRfcHS256Token), Code::signatureMismatch);

    // The key is right, but this checker is set to SHA-512 and the token names HS256. The
    // algorithm is compared first, hence a different code.
    const HMACSignature wrongHash(*key, HashFunction::sha512);
    EXPECT_EQ(failureOf(wrongHash, kRfcHS256Token), Code::algorithmMismatch);

    // "alg": "none" with the signature stripped is refused by the HMAC checker, not trusted.
    const std::string unsigned_ = encoded(R"({"alg":"none","typ":"JWT"})") + "." + kRfcPayload + ".";
    // The empty signature plays no part in this result, since the algorithm is refused before the
    // signature is decoded.
    EXPECT_EQ(failureOf(validator, unsigned_), Code::algorithmMismatch);
    // "alg" switched to another family with the original signature.
    const std::string switched =
        encoded(R"({"alg":"RS256"})") + "." + kRfcPayload + ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // The checker, not the token, decides the algorithm, so the HMAC key is not tried for an RS256
    // header.
    EXPECT_EQ(failureOf(validator, switched), Code::algorithmMismatch);
}

}  // namespace
}  // namespace velk::jwt
