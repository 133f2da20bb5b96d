/*
 * Parses compact tokens, builds new ones and gives typed access to their claims. Parsing splits
 * the text at its dots, decodes the three parts, then reads the header before the payload;
 * building serialises both and signs the joined text. Both constructors keep the encoded parts in
 * base64Parts_, which compactString() and decodedBytes() work from, so later edits through
 * payload() reach neither the printed text nor the signature. Claim getters answer unreadable
 * values with nothing, whereas the date setters can throw.
 */
#include "VelkJWT/JSONWebToken.h"

#include <cmath>
#include <stdexcept>

#include "Platform/Encoding.h"
#include "Platform/Json.h"
#include "Platform/TextCase.h"
#include "VelkJWT/ClaimValidator.h"
#include "VelkJWT/TokenSigner.h"

namespace velk::jwt {
namespace {

using Claim = JSONWebToken::Payload::RegisteredClaim;
using platform::upperCased;

// The results are views into the given text, which must outlive them. Empty components are kept:
// "h.p." gives "h", "p" and "", so a token with an empty signature still has three, while an empty
// text gives one.
std::vector<std::string_view> splitAtDots(std::string_view text) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            components.push_back(text.substr(start));
            return components;
        }
        components.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Copying, comparing and printing a JSON value recurse once per level of nesting, so a token from
// outside that nests deeper than any real claim set is refused before it is parsed.
constexpr std::size_t kMaximumJSONDepth = 256;

// Reads a header or payload: the top level must be a JSON object. An array is valid JSON of the wrong
// structure; anything else (bad text, a bare scalar) is not a document at all.
JSONObject readJSONObject(const platform::Bytes& bytes, JSONWebToken::Part part) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!platform::json::nestingWithin(text, kMaximumJSONDepth)) {
        throw JSONWebToken::Error::invalidJSON(
            part, "JSON nested deeper than " + std::to_string(kMaximumJSONDepth) + " levels");
    }
    Json document;
    // Both the platform reader's error and the JSON library's own are turned into invalidJSON, so
    // a caller of the parsing constructor sees one error type and learns which part was bad.
    try {
        document = platform::json::parse(text);
    } catch (const platform::json::DecodingError& error) {
        throw JSONWebToken::Error::invalidJSON(part, error.what());
    } catch (const Json::exception& error) {
        throw JSONWebToken::Error::invalidJSON(part, error.what());
    }
    if (document.is_array()) throw JSONWebToken::Error::invalidJSONStructure(part);
    if (!document.is_object()) {
        throw JSONWebToken::Error::invalidJSON(
            part, std::string("top-level JSON value is a ") + document.type_name() + ", not an object or array");
    }
    // Moves the members out of the local document, which saves copying the whole tree.
    return std::move(document.get_ref<JSONObject&>());
}

// A value that fails to convert gives no date here, while a ClaimValidator reports the same value
// as a failure. JSON null also ends up as no date, being neither Boolean nor number.
std::optional<platform::Date> readDate(const JSONObject& object, Claim claim) {
    const auto member = object.find(toString(claim));
    if (member == object.end()) return std::nullopt;
    auto date = transformDate(member->second);
    if (date.isFailure()) return std::nullopt;
    return date.value();
}

std::optional<std::string> readString(const JSONObject& object, Claim claim) {
    const auto member = object.find(toString(claim));
    if (member == object.end() || !member->second.is_string()) return std::nullopt;
    return member->second.get<std::string>();
}

}  // namespace

std::string toString(JSONWebToken::Part part) {
    switch (part) {
        case JSONWebToken::Part::header:
            return "header";
        case JSONWebToken::Part::payload:
            return "payload";
        case JSONWebToken::Part::signature:
            return "signature";
    }
    // Reached only by a value outside the named parts, since each case above returns.
    return {};
}

// These spellings are the JSON member names that getters, setters and validators look up, so
// changing one stops existing tokens from being read.
std::string toString(Claim claim) {
    switch (claim) {
        case Claim::Issuer:
            return "iss";
        case Claim::Subject:
            return "sub";
        case Claim::Audience:
            return "aud";
        case Claim::ExpirationTime:
            return "exp";
        case Claim::NotBefore:
            return "nbf";
        case Claim::IssuedAt:
            return "iat";
        case Claim::JWTIdentifier:
            return "jti";
    }
    return {};
}

std::optional<Claim> registeredClaimFromString(std::string_view text) {
    // Matching against toString() keeps the two directions in step, but the list is written by
    // hand: a new claim left out of it would not be recognised.
    for (Claim claim : {Claim::Issuer, Claim::Subject, Claim::Audience, Claim::ExpirationTime, Claim::NotBefore,
                        Claim::IssuedAt, Claim::JWTIdentifier}) {
        if (toString(claim) == text) return claim;
    }
    return std::nullopt;
}

std::optional<platform::Bytes> JSONWebToken::tokenDecoding(std::string_view text) {
    // RFC 4648 lets a decoder ignore the unused low bits of the last digit; peers do, and so does this decoding.
    return platform::encoding::base64UrlDecodeCompletingPadding(text);
}

JSONWebToken::JSONWebToken(std::string_view string, std::string_view typ)
    : signatureAlgorithm_(SignatureAlgorithm::none()) {
    const std::vector<std::string_view> components = splitAtDots(string);
    if (components.size() != 3) throw Error::badTokenStructure();

    const Part parts[] = {Part::header, Part::payload, Part::signature};
    platform::Bytes decoded[3];
    // All three parts are decoded before any JSON is read, so an undecodable signature is reported
    // ahead of a malformed header.
    for (std::size_t i = 0; i < 3; ++i) {
        auto bytes = tokenDecoding(components[i]);
        if (!bytes) throw Error::cannotDecodeBase64Part(parts[i], std::string(components[i]));
        decoded[i] = std::move(*bytes);
    }

    header_ = readJSONObject(decoded[0], Part::header);
    // A missing "typ", or one that is not a string, is accepted; only a text that differs by more
    // than letter case is refused.
    if (const auto type = header_.find("typ"); type != header_.end() && type->second.is_string()) {
        if (upperCased(type->second.get<std::string>()) != upperCased(std::string(typ))) {
            throw Error::typeIsNotAJSONWebToken();
        }
    }
    // Unlike "typ", "alg" is required, and a value that is not a string counts as missing. This is
    // settled before the payload is read, so a header error comes first.
    const auto algorithm = header_.find("alg");
    if (algorithm == header_.end() || !algorithm->second.is_string()) throw Error::missingSignatureAlgorithm();
    signatureAlgorithm_ = SignatureAlgorithm::fromName(algorithm->second.get<std::string>());

    payload_ = Payload(readJSONObject(decoded[1], Part::payload));
    signature_ = std::move(decoded[2]);
    // Copies are needed because the components point into the caller's text. Encoding the decoded
    // bytes again could give a different text, since tokenDecoding also takes padding, the
    // standard alphabet and stray low bits.
    for (std::size_t i = 0; i < 3; ++i) base64Parts_[i] = std::string(components[i]);
}

JSONWebToken::JSONWebToken(Payload payload, const TokenSigner* signer)
    : signatureAlgorithm_(signer ? signer->signatureAlgorithm() : SignatureAlgorithm::none()),
      payload_(std::move(payload)) {
    // ordered_json writes members in insertion order, "alg" and then "typ"; the payload below is a
    // plain Json object and comes out sorted by key.
    nlohmann::ordered_json header;
    header["alg"] = signatureAlgorithm_.name();
    header["typ"] = "JWT";
    // dump() throws on text that is not UTF-8 rather than writing something else.
    const std::string headerText = platform::encoding::base64UrlEncode(platform::bytesFromString(header.dump()));
    const std::string payloadText =
        platform::encoding::base64UrlEncode(platform::bytesFromString(Json(payload_.jsonPayload).dump()));
    // The signature covers the encoded texts with the dot between them, not the raw JSON. Without
    // a signer signature_ stays empty, and the compact form ends in a dot.
    if (signer) signature_ = signer->sign(platform::bytesFromString(headerText + "." + payloadText));
    header_ = {{"alg", header["alg"]}, {"typ", header["typ"]}};
    base64Parts_ = {headerText, payloadText, platform::encoding::base64UrlEncode(signature_)};
}

std::string JSONWebToken::compactString() const {
    return base64Parts_[0] + "." + base64Parts_[1] + "." + base64Parts_[2];
}

platform::Bytes JSONWebToken::compactData() const {
    return platform::bytesFromString(compactString());
}

// Decodes the stored text afresh, so the payload part gives the bytes as read or built even after
// claims were changed.
platform::Bytes JSONWebToken::decodedBytes(Part part) const {
    // Every part of a parsed or encoded token decodes.
    return tokenDecoding(base64Part(part)).value_or(platform::Bytes{});
}

// Payload

std::optional<Json> JSONWebToken::Payload::operator[](const std::string& name) const {
    const auto member = jsonPayload.find(name);
    // Because null counts as absent, ClaimValidator reports a null claim as missing, or passes it
    // when absence is allowed.
    if (member == jsonPayload.end() || member->second.is_null()) return std::nullopt;
    return member->second;
}

void JSONWebToken::Payload::set(const std::string& name, std::optional<Json> value) {
    if (!value || value->is_null()) {
        jsonPayload.erase(name);
    } else {
        jsonPayload[name] = std::move(*value);
    }
}

namespace {

std::optional<Json> secondsValue(std::optional<platform::Date> date) {
    if (!date) return std::nullopt;
    // Truncation comes before the range test: 12.9 becomes 12 and -12.9 becomes -12.
    const double seconds = std::trunc(date->timeIntervalSince1970());
    // [-2^63, 2^63): the doubles whose truncation fits a signed 64-bit integer.
    if (!(seconds >= -9223372036854775808.0 && seconds < 9223372036854775808.0)) {
        // NaN also lands here, as both comparisons are false for it and the negation turns that
        // into a refusal. The upper bound is excluded because 2^63 is one more than the largest
        // signed 64-bit integer, and casting it would be undefined.
        throw std::out_of_range("date cannot be written as whole seconds since 1970");
    }
    // The integer type makes the claim print as 12; a double would print as 12.0.
    return Json(static_cast<std::int64_t>(seconds));
}

// No text stays no value, which set() takes as removal; an empty text is still stored.
std::optional<Json> textValue(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    return Json(std::move(*text));
}

}  // namespace

std::optional<std::string> JSONWebToken::Payload::issuer() const {
    // No conversion is tried: an issuer of 5 reads as absent, not as "5".
    return readString(jsonPayload, Claim::Issuer);
}
void JSONWebToken::Payload::setIssuer(std::optional<std::string> value) {
    set(toString(Claim::Issuer), textValue(std::move(value)));
}
std::optional<std::string> JSONWebToken::Payload::subject() const {
    return readString(jsonPayload, Claim::Subject);
}
void JSONWebToken::Payload::setSubject(std::optional<std::string> value) {
    set(toString(Claim::Subject), textValue(std::move(value)));
}
std::optional<std::string> JSONWebToken::Payload::jwtIdentifier() const {
    return readString(jsonPayload, Claim::JWTIdentifier);
}
void JSONWebToken::Payload::setJwtIdentifier(std::optional<std::string> value) {
    set(toString(Claim::JWTIdentifier), textValue(std::move(value)));
}

std::vector<std::string> JSONWebToken::Payload::audience() const {
    const auto member = jsonPayload.find(toString(Claim::Audience));
    if (member == jsonPayload.end()) return {};
    // A single element that is not a text empties the whole answer: ["a", 1] reads as no audience,
    // not as "a".
    auto audience = transformAudience(member->second);
    return audience.isSuccess() ? audience.value() : std::vector<std::string>{};
}

void JSONWebToken::Payload::setAudience(const std::vector<std::string>& value) {
    // Setting back what was read can change the form: ["a"] reads as a list of one and is then
    // stored as the text "a".
    if (value.empty()) {
        set(toString(Claim::Audience), std::nullopt);
    } else if (value.size() == 1) {
        set(toString(Claim::Audience), Json(value.front()));
    } else {
        set(toString(Claim::Audience), Json(value));
    }
}

std::optional<platform::Date> JSONWebToken::Payload::expirationTime() const {
    return readDate(jsonPayload, Claim::ExpirationTime);
}
// The date is converted before set() runs, which is why a refused date leaves the old claim in
// place.
void JSONWebToken::Payload::setExpirationTime(std::optional<platform::Date> value) {
    set(toString(Claim::ExpirationTime), secondsValue(value));
}
std::optional<platform::Date> JSONWebToken::Payload::notBefore() const {
    return readDate(jsonPayload, Claim::NotBefore);
}
void JSONWebToken::Payload::setNotBefore(std::optional<platform::Date> value) {
    set(toString(Claim::NotBefore), secondsValue(value));
}
std::optional<platform::Date> JSONWebToken::Payload::issuedAt() const {
    return readDate(jsonPayload, Claim::IssuedAt);
}
// Reading a date and setting it back can alter the claim: 12.9 is read with its fraction but
// stored as 12.
void JSONWebToken::Payload::setIssuedAt(std::optional<platform::Date> value) {
    set(toString(Claim::IssuedAt), secondsValue(value));
}

}  // namespace velk::jwt
