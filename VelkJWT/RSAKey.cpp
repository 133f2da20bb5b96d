/*
 * Turns RSA key material (certificates, PKCS#12 files, PEM text, DER bytes, a modulus with an
 * exponent) into key objects, and keeps public keys under a tag in the keychain or in a caller's
 * store. Imported material is first brought to PKCS#1 form, written only when it differs from what
 * the tag holds, and then read back, so the key handed out comes from the stored copy. Keys taken
 * from certificates and PKCS#12 files bypass storage. A null key store pointer selects the
 * keychain in each storage operation. Keys read from a caller's store share one mutex-guarded,
 * process-wide map of key objects.
 */
#include "VelkJWT/RSAKey.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Encoding.h"
#include "Platform/Keychain.h"

namespace velk::jwt {
namespace {

using platform::Bytes;
using platform::OSStatus;

// DER of the AlgorithmIdentifier for rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters.
constexpr std::array<std::uint8_t, 15> kRSAAlgorithmIdentifier = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                                  0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// Skips a DER length at `position`. False when it is the indefinite form or runs past the end.
bool skipLength(const Bytes& der, std::size_t& position) {
    if (position >= der.size()) return false;
    const std::uint8_t first = der[position++];
    // Short form: below 0x80 the octet is the length itself. Otherwise its low seven bits count
    // the length octets that follow, so 82 01 22 moves the position by three.
    if (first < 0x80) return true;
    if (first == 0x80) return false;
    const std::size_t count = first & 0x7F;
    // position is at most der.size() here, so the subtraction cannot wrap, and after the step
    // position is still within the input. Callers rely on that for their own subtractions.
    if (count > der.size() - position) return false;
    position += count;
    return true;
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

// Base64 that skips every character outside the alphabet (line breaks included).
std::optional<Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text) {
    // Padding is kept along with the alphabet, so the decoder sees it: "AQ AB\r\n" becomes "AQAB".
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=') {
            digits += c;
        }
    }
    return platform::encoding::base64Decode(digits);
}

platform::Keychain& keychain() {
    return *platform::Keychain::standard();
}

// Key objects made from stored PKCS#1 bytes, kept by those bytes for the life of the process. OpenSSL keeps what
// it precomputes for a key (the modulus's Montgomery form) with the key object, so a key made once serves every
// verification at full speed. The store is still read on every lookup, so a key replaced or removed there is
// never used from here; only the making of the object is saved.
std::optional<platform::KeyRef> publicKeyFromStoredBytes(const Bytes& bytes) {
    constexpr std::size_t kKeptKeys = 16;  // an org publishes a few; more are made again after a clear
    static std::mutex mutex;
    static auto* const made = new std::map<Bytes, platform::KeyRef>();
    // Held while the key is made as well, so threads asking for the same new key make it once.
    std::lock_guard lock(mutex);
    // The lookup is by the whole key bytes, not by tag: two tags with equal bytes share one
    // object, and new bytes under an old tag miss.
    if (const auto found = made->find(bytes); found != made->end()) return found->second;
    auto key = platform::KeyRef::createWithData(bytes, platform::kSecAttrKeyTypeRSA, platform::kSecAttrKeyClassPublic);
    // A failure is not remembered; the same bytes are tried again on the next call.
    if (key.isFailure()) return std::nullopt;
    // Clearing comes before the insert, so the map never exceeds the limit: the 17th distinct key
    // empties it and is then the only entry.
    if (made->size() >= kKeptKeys) made->clear();
    return made->emplace(bytes, std::move(key).value()).first->second;
}

// The two sources treat failure differently. A caller's store that throws looks empty, which makes
// storeKey go on to save; a keychain status other than success or not found is thrown, which stops
// storeKey before it writes.
std::optional<Bytes> storedBytes(const std::string& tag, PublicKeyStorageProtocol* keyStorageManager) {
    if (keyStorageManager) {
        try {
            return keyStorageManager->data(tag);
        } catch (...) {
            return std::nullopt;  // a store's failure reads as nothing stored
        }
    }
    platform::KeychainQuery query = RSAKey::keyQuery(tag);
    query.returnData = true;
    std::vector<platform::KeychainItem> items;
    const OSStatus status = keychain().copyMatching(query, &items);
    if (status == platform::errSecItemNotFound) return std::nullopt;
    if (status != platform::errSecSuccess) throw RSAKey::Error::securityError(status);
    if (items.empty() || !items.front().data) return std::nullopt;
    return items.front().data;
}

}  // namespace

// Only securityError carries a message: status -50 gives "Security error -50". The other codes
// have an empty one.
RSAKey::Error::Error(Code code, platform::OSStatus status)
    : platform::Error(kDomain, static_cast<std::int64_t>(code),
                      code == Code::securityError ? "Security error " + std::to_string(status) : std::string()),
      code_(code),
      status_(status) {}

RSAKey RSAKey::fromCertificate(const platform::Certificate& certificate) {
    auto key = certificate.copyKey();
    if (!key) throw Error::publicKeyNotFoundInCertificate();
    return RSAKey(std::move(*key));
}

RSAKey RSAKey::fromDERCertificate(const Bytes& derCertificate) {
    const auto certificate = platform::Certificate::createWithData(derCertificate);
    if (!certificate) throw Error::cannotCreateCertificateFromData();
    return fromCertificate(*certificate);
}

// The public key comes from the identity's certificate and the private key from the identity
// itself; neither is stored under a tag.
std::pair<RSAKey, RSAKey> RSAKey::keyPair(const Bytes& pkcs12, const std::string& passphrase) {
    std::vector<platform::Pkcs12ImportItem> items;
    const OSStatus status = platform::pkcs12Import(pkcs12, passphrase, &items);
    if (status != platform::errSecSuccess) throw Error::securityError(status);
    // Only the first item counts.
    if (items.empty() || !items.front().identity) throw Error::invalidP12NoIdentityFound();
    // This refers into items, which must stay alive and unchanged until the pair is built.
    const platform::Identity& identity = *items.front().identity;
    if (identity.privateKey.keyClass() != platform::kSecAttrKeyClassPrivate) throw Error::invalidP12ImportResult();
    return {fromCertificate(identity.certificate), RSAKey(identity.privateKey)};
}

Bytes RSAKey::derLengthOctets(std::size_t length) {
    // Lengths up to 127 are their own single octet. Longer ones are a count octet and then the
    // big-endian length: 290 is 0x122 and gives 82 01 22.
    if (length < 128) return {static_cast<std::uint8_t>(length)};
    Bytes octets;
    // The lowest octet is taken first and each later one goes in front, which leaves no leading
    // zero octets.
    for (std::size_t rest = length; rest > 0; rest >>= 8)
        octets.insert(octets.begin(), static_cast<std::uint8_t>(rest));
    octets.insert(octets.begin(), static_cast<std::uint8_t>(0x80 + octets.size()));
    return octets;
}

Bytes RSAKey::pkcs1DER(const Bytes& modulus, const Bytes& exponent) {
    Bytes integerModulus = modulus;
    // DER integers are signed, so without the zero a modulus with its top bit set would read as
    // negative. An empty modulus stays empty.
    if (!integerModulus.empty() && integerModulus.front() != 0x00) integerModulus.insert(integerModulus.begin(), 0x00);

    Bytes content;
    const auto appendInteger = [&content](const Bytes& integer) {
        content.push_back(0x02);
        const Bytes length = derLengthOctets(integer.size());
        content.insert(content.end(), length.begin(), length.end());
        content.insert(content.end(), integer.begin(), integer.end());
    };
    appendInteger(integerModulus);
    appendInteger(exponent);

    // The outer length needs the finished content. For a 256-octet modulus with a nonzero first
    // octet and exponent 01 00 01, the integers take 1+3+257 and 1+1+3 octets, 266 in all, so the
    // result starts 30 82 01 0A and has 270 octets.
    Bytes der{0x30};
    const Bytes length = derLengthOctets(content.size());
    der.insert(der.end(), length.begin(), length.end());
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// Walks the header without recursion. For a 2048-bit key starting 30 82 01 22, position goes to 4
// after the outer length, 19 after the algorithm, 23 after the BIT STRING length and 24 after the
// unused-bits octet; the rest is the PKCS#1 key.
Bytes RSAKey::strippingKeyInfoHeader(const Bytes& der) {
    // SEQUENCE { AlgorithmIdentifier rsaEncryption, BIT STRING { 0x00 unused bits, RSAPublicKey } }.
    // Declared lengths are not compared with the input's size, but no read goes past its end: whatever
    // does not fit the layout comes back unchanged.
    std::size_t position = 0;
    if (der.empty() || der[position++] != 0x30) return der;
    if (!skipLength(der, position)) return der;
    // The size test must come before std::equal, which reads 15 octets unconditionally. A key
    // already in PKCS#1 form leaves here, since 0x02 follows its outer length, so stripping twice
    // changes nothing.
    if (kRSAAlgorithmIdentifier.size() > der.size() - position ||
        !std::equal(kRSAAlgorithmIdentifier.begin(), kRSAAlgorithmIdentifier.end(),
                    der.begin() + static_cast<std::ptrdiff_t>(position))) {
        return der;
    }
    position += kRSAAlgorithmIdentifier.size();
    if (position >= der.size() || der[position++] != 0x03) return der;
    if (!skipLength(der, position)) return der;
    if (position >= der.size() || der[position++] != 0x00) return der;
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(position), der.end());
}

std::optional<std::string> RSAKey::pemBody(std::string_view text) {
    static constexpr std::string_view kBegin = "-----BEGIN";
    static constexpr std::string_view kEnd = "-----END";
    static constexpr std::string_view kHyphens = "-----";

    const std::string_view content = trimmed(text);
    if (!content.starts_with(kBegin)) return std::nullopt;

    // The search starts after the opening hyphens, or it would find those. In "-----BEGIN PUBLIC
    // KEY-----" it stops at index 21, the label is "PUBLIC KEY" and the body starts at 26. A
    // CERTIFICATE label throws.
    const std::size_t labelEnd = content.find(kHyphens, kBegin.size());
    if (labelEnd == std::string_view::npos) throw KeyUtilError(KeyUtilError::Code::badPEMArmor);
    if (!trimmed(content.substr(kBegin.size(), labelEnd - kBegin.size())).ends_with("KEY")) {
        throw KeyUtilError(KeyUtilError::Code::badPEMArmor);
    }
    const std::size_t bodyStart = labelEnd + kHyphens.size();
    const std::size_t bodyEnd = content.find(kEnd, bodyStart);
    if (bodyEnd == std::string_view::npos) throw KeyUtilError(KeyUtilError::Code::badPEMArmor);

    const std::string_view body = trimmed(content.substr(bodyStart, bodyEnd - bodyStart));
    if (body.empty()) return std::nullopt;
    return std::string(body);
}

// Searching, updating, adding and deleting all start from this query, so a change here affects
// which existing items are found.
platform::KeychainQuery RSAKey::keyQuery(const std::string& tag) {
    platform::KeychainQuery query;
    query.keyType = platform::kSecAttrKeyTypeRSA;
    query.itemClass = platform::kSecClassKey;
    query.setApplicationTag(tag);
    query.useDataProtectionKeychain = true;
    return query;
}

std::optional<RSAKey> RSAKey::storeKey(const Bytes& derData, const std::string& tag,
                                       PublicKeyStorageProtocol* keyStorageManager) {
    const std::optional<Bytes> existing = storedBytes(tag, keyStorageManager);
    // Stripped before the comparison because the stored bytes are in stripped form; a key arriving
    // with its header would otherwise look different each time and be rewritten.
    const Bytes stripped = strippingKeyInfoHeader(derData);

    if (existing) {
        if (*existing != stripped) {
            if (keyStorageManager) {
                keyStorageManager->save(stripped, tag);
            } else {
                platform::KeychainQuery changes;
                changes.valueData = stripped;
                // The query selects the item and changes carries only the new data.
                const OSStatus status = keychain().update(keyQuery(tag), changes);
                if (status != platform::errSecSuccess) throw Error::securityError(status);
            }
        }
        // Reading back also tests the bytes: if they make no key the result is empty, though they
        // have already been written.
        return storedKey(tag, keyStorageManager);
    }

    if (keyStorageManager) {
        keyStorageManager->save(stripped, tag);
        return storedKey(tag, keyStorageManager);
    }
    platform::KeychainQuery attributes = keyQuery(tag);
    // The layer needs the class to make a key handle from the stored bytes; these are public keys.
    attributes.keyClass = platform::kSecAttrKeyClassPublic;
    attributes.valueData = stripped;
    attributes.returnPersistentRef = true;
    platform::KeychainItem added;
    const OSStatus status = keychain().add(attributes, &added);
    // A concurrent store under the same tag may have won; its key is read back below.
    if (status != platform::errSecSuccess && status != platform::errSecDuplicateItem)
        throw Error::securityError(status);
    return storedKey(tag);
}

RSAKey RSAKey::importKey(const Bytes& derData, const std::string& tag, PublicKeyStorageProtocol* keyStorageManager) {
    auto key = storeKey(derData, tag, keyStorageManager);
    if (!key) throw KeyUtilError(KeyUtilError::Code::badKeyFormat);
    return std::move(*key);
}

RSAKey RSAKey::importKey(const Bytes& modulus, const Bytes& exponent, const std::string& tag,
                         PublicKeyStorageProtocol* keyStorageManager) {
    // The encoded key passes through header stripping unchanged, because an INTEGER follows its
    // outer length.
    return importKey(pkcs1DER(modulus, exponent), tag, keyStorageManager);
}

RSAKey RSAKey::importPEMKey(const Bytes& pem, const std::string& tag, PublicKeyStorageProtocol* keyStorageManager) {
    if (!platform::encoding::isValidUtf8(pem)) throw KeyUtilError(KeyUtilError::Code::notStringReadable);
    const std::string text = platform::stringFromBytes(pem);
    const std::optional<std::string> body = pemBody(text);
    // Without an armored body the whole text is decoded, which is how bare Base64 gets in.
    const auto der = base64DecodeIgnoringUnknownCharacters(body ? *body : text);
    if (!der) throw KeyUtilError(KeyUtilError::Code::notBase64Readable);
    return importKey(*der, tag, keyStorageManager);
}

std::optional<RSAKey> RSAKey::storedKey(const std::string& tag, PublicKeyStorageProtocol* keyStorageManager) {
    if (keyStorageManager) {
        const std::optional<Bytes> bytes = storedBytes(tag, keyStorageManager);
        if (!bytes) return std::nullopt;
        auto key = publicKeyFromStoredBytes(*bytes);
        if (!key) return std::nullopt;
        return RSAKey(std::move(*key));
    }
    platform::KeychainQuery query = keyQuery(tag);
    // The keychain hands back a key object directly, so this path does not use the map of made
    // keys.
    query.returnRef = true;
    std::vector<platform::KeychainItem> items;
    const OSStatus status = keychain().copyMatching(query, &items);
    if (status == platform::errSecItemNotFound) return std::nullopt;
    if (status != platform::errSecSuccess) throw Error::securityError(status);
    if (items.empty() || !items.front().key) return std::nullopt;
    return RSAKey(*items.front().key);
}

std::optional<RSAKey> RSAKey::storedKeyIfAny(const std::string& tag,
                                             PublicKeyStorageProtocol* keyStorageManager) noexcept {
    // The function is noexcept, so an exception let through here would end the process.
    try {
        return storedKey(tag, keyStorageManager);
    } catch (...) {
        return std::nullopt;
    }
}

void RSAKey::deleteKey(const std::string& tag, PublicKeyStorageProtocol* keyStorageManager) {
    if (keyStorageManager) {
        // The store's own exception reaches the caller unchanged.
        keyStorageManager->deleteWith(tag);
        return;
    }
    const OSStatus status = keychain().deleteMatching(keyQuery(tag));
    if (status != platform::errSecSuccess) throw Error::securityError(status);
}

void RSAKey::deleteKeyIfAny(const std::string& tag, PublicKeyStorageProtocol* keyStorageManager) noexcept {
    // Absorbs the not-found error too, so deleting a tag that holds nothing has no effect.
    try {
        deleteKey(tag, keyStorageManager);
    } catch (...) {
    }
}

}  // namespace velk::jwt
