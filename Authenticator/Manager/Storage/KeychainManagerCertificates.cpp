// The certificate operations of KeychainManager (KeychainOpsProtocol).
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Platform/Encoding.h"
#include "Platform/KeychainStatus.h"
#include "Platform/ManagedIdentities.h"

namespace quarnel {
namespace {

// The subject attributes a name is written with, in the order they are written (RDNTypeOidSequence).
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kRDNTypeOidMapping{{
    {"2.5.4.3", "CN"},
    {"2.5.4.46", "DNQ"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.42", "GIVENNAME"},
    {"2.5.4.4", "SURNAME"},
    {"2.5.4.11", "OU"},
    {"2.5.4.10", "O"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.6", "C"},
    {"1.2.840.113549.1.9.1", "E"},
    {"0.9.2342.19200300.100.1.25", "DC"},
}};

// Any one of these characters puts the whole value in quotes: the value "Sales, East" is written
// as OU="Sales, East", so its comma can't be taken for the separator between attributes. A space
// alone doesn't trigger quoting.
bool needsQuotes(std::string_view value) {
    return value.find_first_of(",+=\n<>#;\\") != std::string_view::npos;
}

// Bytes outside A to Z pass through unchanged, so 0x41 becomes 0x61 while 0x81 stays as it is.
// Locale-dependent functions aren't used, which keeps the comparison the same on every device.
char asciiLower(std::uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Byte-wise equality, ASCII letters compared without case.
bool equalIgnoringAsciiCase(const platform::Bytes& lhs, const platform::Bytes& rhs) {
    // The lengths must agree first, because the loop indexes both arrays with the bound of the
    // left one. Two empty arrays count as equal.
    if (lhs.size() != rhs.size()) return false;
    for (std::size_t index = 0; index < lhs.size(); ++index) {
        if (asciiLower(lhs[index]) != asciiLower(rhs[index])) return false;
    }
    return true;
}

bool isAscii(const platform::Bytes& bytes) {
    for (const auto byte : bytes) {
        if (byte > 0x7f) return false;
    }
    return true;
}

}  // namespace

// Groups the values by OID and then walks the table, so the table decides the order and the
// certificate's own order counts only among values of one attribute. O=X, OU=a, CN=d, OU=b comes
// out as "CN=d, OU=a, OU=b, O=X". Attributes with an OID outside the table are left out.
std::string KeychainManager::getSubjectName(const platform::Certificate& ref) {
    const auto attributes = ref.subjectAttributes();
    if (!attributes) {
        VELK_LOG_ERROR(log_, "Encryption Keys", "getSubjectName: unableToDecodeItem");
        return "";
    }
    // The map holds views rather than copies, so the attributes must outlive it and stay
    // unmodified while the name is built.
    std::map<std::string_view, std::vector<std::string_view>> valuesByOid;
    for (const auto& attribute : *attributes) valuesByOid[attribute.oid].push_back(attribute.value);
    std::string name;
    for (const auto& [oid, label] : kRDNTypeOidMapping) {
        const auto found = valuesByOid.find(oid);
        if (found == valuesByOid.end()) continue;
        for (const auto value : found->second) {
            // The separator goes before each part except the first, so skipped OIDs leave no stray
            // commas.
            if (!name.empty()) name += ", ";
            name.append(label).append("=");
            if (needsQuotes(value)) {
                name.append("\"").append(value).append("\"");
            } else {
                name.append(value);
            }
        }
    }
    return name;
}

std::optional<double> KeychainManager::getValidityNotBefore(const platform::Certificate& cert) {
    const auto notBefore = cert.notValidBefore();
    // Zero would be a real instant, the start of 2001, so an absent date is passed on as none.
    if (!notBefore) return std::nullopt;
    return notBefore->timeIntervalSinceReferenceDate();
}

// For certificates, the managed identities are synchronised before the query, since the query sees
// just what the keychain holds at that moment. A failed synchronisation is logged and the query
// still runs on what is there.
std::vector<platform::KeychainItem> KeychainManager::getAllItems(platform::KeychainItemClass ofClass) {
    if (ofClass == platform::kSecClassCertificate) {
        if (const auto status = platform::ManagedIdentities::synchronize(keychain());
            status != platform::errSecSuccess) {
            VELK_LOG_ERROR(
                log_, "Management Hint",
                "Managed identities could not be brought into the keychain. OSStatus " + std::to_string(status));
        }
    }
    platform::KeychainQuery query;
    query.itemClass = ofClass;
    query.matchLimit = platform::kSecMatchLimitAll;
    query.returnRef = true;
    query.canSign = true;
    std::vector<platform::KeychainItem> items;
    const auto status = keychain().copyMatching(query, &items);
    // Nothing found is an ordinary answer, so callers loop over an empty list. Other failures
    // throw, which lets prepareManagementHint tell a broken keychain from a missing certificate.
    if (status == platform::errSecItemNotFound) return {};
    if (status != platform::errSecSuccess) {
        throw platform::keychainStatusError(status, {{"function", platform::Value("SecItemCopyMatching")}});
    }
    return items;
}

// Decodes Base64 to text, for example "SGk=" to "Hi". Failures give "" and a log entry instead of
// an exception, so the result alone doesn't tell a failure from an empty input.
std::string KeychainManager::getBase64DecodedString(const std::string& challenge) {
    constexpr const char* kCategory = "Get Base64 Decoded String";
    const auto decoded = platform::encoding::base64Decode(challenge);
    if (!decoded) {
        VELK_LOG_ERROR(log_, kCategory, "Invalid base64 encoded string");
        return "";
    }
    if (platform::encoding::isValidUtf8(*decoded)) return platform::stringFromBytes(*decoded);
    VELK_LOG_ERROR(log_, kCategory, "Unable to parse challenge first try");
    if (isAscii(*decoded)) return platform::stringFromBytes(*decoded);
    VELK_LOG_ERROR(log_, kCategory, "Unable to parse challenge second try");
    return "";
}

// The org's value and the issuer are compared as bytes, ASCII letters without case: a DER name over 127 bytes has
// a length byte that is neither ASCII nor UTF-8, and such an issuer must still match.
std::vector<platform::Certificate> KeychainManager::getCertForMatchingCA(const std::string& challenge) {
    // The keychain is read before the text is decoded, so a keychain error is thrown even when the
    // Base64 is invalid.
    const auto items = getAllItems(platform::kSecClassCertificate);
    auto wanted = platform::encoding::base64Decode(challenge);
    if (!wanted) {
        VELK_LOG_ERROR(log_, "Get Base64 Decoded String", "Invalid base64 encoded string");
        wanted.emplace();  // matches only an empty issuer, which no certificate has
    }
    std::vector<platform::Certificate> matching;
    for (const auto& item : items) {
        if (!item.certificate) continue;
        // The issuer is taken in its normalised form, so the org's text must decode to that same
        // form; a differently encoded issuer has other bytes and doesn't match.
        const auto issuer = item.certificate->normalizedIssuerSequence();
        if (!issuer) {
            VELK_LOG_ERROR(log_, "Management Hint", "Unable to copy normalized issuer sequence");
            continue;
        }
        if (equalIgnoringAsciiCase(*wanted, *issuer)) matching.push_back(*item.certificate);
    }
    return matching;
}

// Finds the private key through the application label of the certificate's public key, which the
// keychain derives from the public key and gives to both halves of a pair.
std::optional<platform::KeyRef> KeychainManager::fetchPrivateKey(const platform::Certificate& cert) {
    constexpr const char* kCategory = "Encryption Keys";
    const auto publicKey = cert.copyKey();
    // Starts as a failure so that a certificate without a readable public key, for which no query
    // runs, falls into the error branch below with a meaningful code.
    platform::OSStatus status = platform::errSecDecode;
    std::vector<platform::KeychainItem> items;
    if (publicKey) {
        platform::KeychainQuery query;
        query.itemClass = platform::kSecClassKey;
        // Restricts the match to private keys; the public half can carry the same label.
        query.keyClass = platform::kSecAttrKeyClassPrivate;
        query.applicationLabel = publicKey->applicationLabel();
        query.returnRef = true;
        status = keychain().copyMatching(query, &items);
    }
    // The empty check also protects the front() calls below, in case a successful status comes
    // with no items.
    if (status != platform::errSecSuccess || items.empty()) {
        VELK_LOG_ERROR(log_, kCategory,
                       "Failed to create Identity reference for given cerificate with error " + std::to_string(status));
        return std::nullopt;
    }
    if (!items.front().key) {
        VELK_LOG_ERROR(log_, kCategory,
                       "Failed to copy private key with error " + std::to_string(platform::errSecDecode));
        return std::nullopt;
    }
    return items.front().key;
}

// generateToken tests for a missing certificate before it calls this, so the check here serves
// other callers.
platform::Bytes KeychainManager::getCertData(const std::optional<platform::Certificate>& signerCert) {
    if (!signerCert) {
        const auto error = VelkEncryptionError::generalEncryptionError("Certificate in nil");
        VELK_LOG_ERROR(log_, "JWT", error.debugDescription());
        throw error;
    }
    return signerCert->data();
}

// generateToken passes the whole DER encoding, so the digest identifies the certificate in "kid"
// and "x5t"; the token's signature uses SHA-256 instead.
platform::crypto::Sha1Digest KeychainManager::getSHA1Digest(const platform::Bytes& data) {
    return platform::crypto::Sha1Digest::of(data);
}

}  // namespace quarnel
