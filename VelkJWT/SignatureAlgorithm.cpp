/*
 * Converts signature algorithms between header names, family and hash, and digest sizes in bits.
 * Parsing and naming are inverses, except that any casing of "none" comes back in lower case. A
 * new hash has to be added to both size functions and to the parser.
 */
#include "VelkJWT/SignatureAlgorithm.h"

#include "VelkJWT/JSONWebToken.h"

namespace velk::jwt {

int digestSize(HashFunction hash) {
    switch (hash) {
        case HashFunction::sha256:
            return 256;
        case HashFunction::sha384:
            return 384;
        case HashFunction::sha512:
            return 512;
    }
    return 0;
}

std::optional<HashFunction> hashFunctionWithDigestSize(int bits) {
    switch (bits) {
        case 256:
            return HashFunction::sha256;
        case 384:
            return HashFunction::sha384;
        case 512:
            return HashFunction::sha512;
        default:
            return std::nullopt;
    }
}

SignatureAlgorithm SignatureAlgorithm::fromName(std::string_view name) {
    // Captures the original text, so the error never shows the lower-case copy.
    const auto fail = [&] { return JSONWebToken::Error::invalidSignatureAlgorithm(std::string(name)); };
    if (name.empty()) throw fail();

    std::string lower(name);
    // Only the "none" comparison uses this copy; the prefix is matched in exact case, so "hs256"
    // is refused.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "none") return none();
    // substr(2) throws std::out_of_range on a one-letter name, so that length must be refused
    // first.
    if (name.size() < 2) throw fail();

    const std::string_view prefix = name.substr(0, 2);
    const std::string_view size = name.substr(2);
    std::optional<HashFunction> hash;
    if (size == "256") {
        hash = HashFunction::sha256;
    } else if (size == "384") {
        hash = HashFunction::sha384;
    } else if (size == "512") {
        hash = HashFunction::sha512;
    } else {
        throw fail();
    }

    if (prefix == "HS") return hmac(*hash);
    if (prefix == "RS") return rsassa_PKCS1(*hash);
    if (prefix == "ES") return ecdsa(*hash);
    if (prefix == "PS") return rsassa_PSS(*hash);
    throw fail();
}

std::string SignatureAlgorithm::name() const {
    const char* prefix = "";
    switch (kind_) {
        case Kind::hmac:
            prefix = "HS";
            break;
        case Kind::rsassa_PKCS1:
            prefix = "RS";
            break;
        case Kind::ecdsa:
            prefix = "ES";
            break;
        case Kind::rsassa_PSS:
            prefix = "PS";
            break;
        case Kind::none:
            // Returns early because none has no hash to dereference below.
            return "none";
    }
    return prefix + std::to_string(digestSize(*hash_));
}

}  // namespace velk::jwt
