#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/Error.h"
#include "VelkJWT/SignatureAlgorithm.h"

namespace velk::jwt {

class TokenSigner;

using Json = nlohmann::json;
using JSONObject = nlohmann::json::object_t;

// A JSON Web Token in compact form: algorithm, claims and the three base64url parts as they were read
// (a parsed token prints back exactly the text it came from).
class JSONWebToken {
public:
    enum class Part { header, payload, signature };

    // The claims of a token.
    class Payload {
    public:
        enum class RegisteredClaim { Issuer, Subject, Audience, ExpirationTime, NotBefore, IssuedAt, JWTIdentifier };

        Payload() = default;
        explicit Payload(JSONObject jsonPayloadValue) : jsonPayload(std::move(jsonPayloadValue)) {}

        // The member's value; no value when the member is missing or JSON null.
        std::optional<Json> operator[](const std::string& name) const;
        // Stores the member; no value or JSON null removes it.
        void set(const std::string& name, std::optional<Json> value);

        // Typed registered claims. Reads never fail: an unreadable value reads as absent.
        std::optional<std::string> issuer() const;
        void setIssuer(std::optional<std::string> value);
        std::optional<std::string> subject() const;
        void setSubject(std::optional<std::string> value);
        // Always a list: one text, or an array of texts; empty when missing or unreadable.
        std::vector<std::string> audience() const;
        // One text is stored as a text, two or more as an array; an empty list removes the member.
        void setAudience(const std::vector<std::string>& value);
        std::optional<platform::Date> expirationTime() const;
        // Dates are stored as whole seconds since 1970 (truncated toward zero). A date whose seconds do not
        // fit a signed 64-bit integer (or is not a number) throws std::out_of_range and changes nothing.
        void setExpirationTime(std::optional<platform::Date> value);
        std::optional<platform::Date> notBefore() const;
        void setNotBefore(std::optional<platform::Date> value);
        std::optional<platform::Date> issuedAt() const;
        void setIssuedAt(std::optional<platform::Date> value);
        std::optional<std::string> jwtIdentifier() const;
        void setJwtIdentifier(std::optional<std::string> value);

        bool operator==(const Payload&) const = default;

        JSONObject jsonPayload;
    };

    // Parse failures. They carry no text of their own.
    class Error : public platform::Error {
    public:
        static constexpr const char* kDomain = "VelkJWT.JSONWebToken.Error";

        enum class Code {
            cannotDecodeBase64Part,
            invalidJSON,
            invalidJSONStructure,
            invalidSignatureAlgorithm,
            badTokenStructure,
            typeIsNotAJSONWebToken,
            missingSignatureAlgorithm,
        };

        static Error cannotDecodeBase64Part(Part part, std::string text) {
            return Error(Code::cannotDecodeBase64Part, part, std::move(text));
        }
        static Error invalidJSON(Part part, std::string readerError) {
            return Error(Code::invalidJSON, part, {}, std::move(readerError));
        }
        static Error invalidJSONStructure(Part part) { return Error(Code::invalidJSONStructure, part); }
        static Error invalidSignatureAlgorithm(std::string name) {
            return Error(Code::invalidSignatureAlgorithm, std::nullopt, std::move(name));
        }
        static Error badTokenStructure() { return Error(Code::badTokenStructure); }
        static Error typeIsNotAJSONWebToken() { return Error(Code::typeIsNotAJSONWebToken); }
        static Error missingSignatureAlgorithm() { return Error(Code::missingSignatureAlgorithm); }

        Code errorCode() const { return code_; }
        // The part of cannotDecodeBase64Part, invalidJSON and invalidJSONStructure.
        std::optional<Part> part() const { return part_; }
        // The undecodable part's text (cannotDecodeBase64Part) or the "alg" text (invalidSignatureAlgorithm).
        const std::string& text() const { return text_; }
        // The JSON reader's message (invalidJSON).
        const std::string& readerError() const { return readerError_; }

        // Equal by case, part and text; the JSON reader's wording is not compared.
        bool operator==(const Error& other) const {
            return code_ == other.code_ && part_ == other.part_ && text_ == other.text_;
        }

    private:
        explicit Error(Code code, std::optional<Part> part = std::nullopt, std::string text = {},
                       std::string readerError = {})
            : platform::Error(kDomain, static_cast<std::int64_t>(code)),
              code_(code),
              part_(part),
              text_(std::move(text)),
              readerError_(std::move(readerError)) {}

        Code code_;
        std::optional<Part> part_;
        std::string text_;
        std::string readerError_;
    };

    // Parses a compact token and checks its header type against `typ` (case-insensitively). Checks no
    // signature and no claim. Throws JSONWebToken::Error.
    JSONWebToken(std::string_view string, std::string_view typ);

    // Builds a token from claims, signed by the signer, or unsigned ("alg" "none", empty signature)
    // without one. Throws the JSON writer's error (nlohmann::json::exception) or the signer's error.
    explicit JSONWebToken(Payload payload, const TokenSigner* signer = nullptr);

    const SignatureAlgorithm& signatureAlgorithm() const { return signatureAlgorithm_; }
    const Payload& payload() const { return payload_; }
    Payload& payload() { return payload_; }
    // The header's members and the signature's bytes, as decoded when the token was read or built.
    const JSONObject& header() const { return header_; }
    const platform::Bytes& signature() const { return signature_; }
    // Header, payload and signature texts.
    const std::array<std::string, 3>& base64Parts() const { return base64Parts_; }
    const std::string& base64Part(Part part) const { return base64Parts_[static_cast<std::size_t>(part)]; }

    std::string compactString() const;
    platform::Bytes compactData() const;
    // The decoded bytes of one part (see tokenDecoding).
    platform::Bytes decodedBytes(Part part) const;

    // The base64url decoding of token parts: "-" and "_" become "+" and "/", "=" is appended up to a
    // multiple of four, then the text is decoded as strict standard base64. Padding already present
    // counts, and the standard alphabet is taken too. No value when the text does not decode.
    static std::optional<platform::Bytes> tokenDecoding(std::string_view text);

private:
    SignatureAlgorithm signatureAlgorithm_;
    JSONObject header_;
    Payload payload_;
    platform::Bytes signature_;
    std::array<std::string, 3> base64Parts_;
};

std::string toString(JSONWebToken::Part part);
std::string toString(JSONWebToken::Payload::RegisteredClaim claim);
// Exact, case-sensitive member names ("iss", "sub", ...); anything else gives no value.
std::optional<JSONWebToken::Payload::RegisteredClaim> registeredClaimFromString(std::string_view text);

}  // namespace velk::jwt
