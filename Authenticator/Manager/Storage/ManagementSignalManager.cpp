/*
 * Builds a signed token that shows the device holds a certificate issued by an authority the org
 * names. The issuer entries are tried in order: matching certificates come from the keychain, one
 * with a private key is chosen, the claims are filled in, and header and claims are signed with
 * that key. A platform error or an empty result at one entry is logged and the next entry is
 * tried; the first token ends the search. The members are set at construction and not reassigned,
 * so attempts share no changing state in this class.
 */
#include "Authenticator/Manager/Storage/ManagementSignalManager.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Platform/Encoding.h"
#include "Platform/Json.h"

namespace quarnel {
namespace {

// Shared by the log calls of this file, so that one category gathers a whole attempt.
constexpr const char* kManagementHintLogCategory = "Management Hint";
// Applied on both sides of the issue time, which makes the whole window 600 s wide.
constexpr std::int64_t kValiditySeconds = 300;

// Copies a caught error to the heap so it can outlive its catch block. Copying a
// VelkEncryptionError through the base type would slice off its own part, hence the check for it
// first; other errors are stored as a plain platform::Error.
std::shared_ptr<const platform::Error> shared(const platform::Error& error) {
    if (const auto* encryption = dynamic_cast<const VelkEncryptionError*>(&error)) {
        return std::make_shared<VelkEncryptionError>(*encryption);
    }
    return std::make_shared<platform::Error>(error);
}

// A caught error arrives as a base reference, so the cast is needed to reach the debug description
// that encryption errors have.
std::string errorText(const platform::Error& error) {
    if (const auto* encryption = dynamic_cast<const VelkEncryptionError*>(&error))
        return encryption->debugDescription();
    return error.description();
}

// The issuer an entry of the org's list names: text under "issuerDN" of a dictionary.
std::optional<std::string> issuerDN(const platform::Value& entry) {
    // A non-dictionary entry, a missing key and a non-text value all give none.
    // prepareManagementHint then carries on with an empty certificate list and moves to the next
    // entry.
    const auto* dictionary = entry.ifDictionary();
    if (dictionary == nullptr) return std::nullopt;
    const auto found = dictionary->find("issuerDN");
    if (found == dictionary->end()) return std::nullopt;
    const auto* text = found->second.ifString();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// The optional members are tested one by one, so an unset one leaves no null in the JSON.
// generateToken sets all three.
std::string ManagementHintJWTHeader::encode() const {
    platform::json::OrderedJson object;
    object["alg"] = alg;
    object["typ"] = typ;
    if (kid) object["kid"] = *kid;
    if (x5t) object["x5t"] = *x5t;
    if (x5c) object["x5c"] = *x5c;
    return platform::json::write(object);
}

// Unlike the header, every claim is written even when it is empty, so a missing org record shows
// up as "aud" with an empty string. Text that isn't valid UTF-8 makes the JSON library throw,
// which generateToken handles.
std::string ManagementHintPayloadModel::encode() const {
    platform::json::OrderedJson object;
    object["id"] = id;
    object["aud"] = aud;
    object["sub"] = sub;
    object["iss"] = iss;
    object["iat"] = iat;
    object["exp"] = exp;
    object["nbf"] = nbf;
    object["nonce"] = nonce;
    return platform::json::write(object);
}

// The clock is kept by reference and must outlive this object; the strings, lists and shared
// pointers are moved in.
ManagementSignalManager::ManagementSignalManager(std::vector<platform::Value> mdmAttestationIssuers, std::string nonce,
                                                 std::string orgId, std::string factorId,
                                                 std::shared_ptr<KeychainOpsProtocol> keychainManager,
                                                 std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                                 const platform::Clock& clock, ValidityStartReader validityStart)
    : mdmAttestationIssuers_(std::move(mdmAttestationIssuers)),
      log_(std::move(log)),
      nonce_(std::move(nonce)),
      orgId_(std::move(orgId)),
      factorId_(std::move(factorId)),
      keychainManager_(std::move(keychainManager)),
      orgStorageManager_(std::move(orgStorageManager)),
      clock_(clock),
      validityStart_(std::move(validityStart)) {}

ValidityStart ManagementSignalManager::certificateValidityStart(const platform::Certificate& certificate) {
    const auto notBefore = certificate.notValidBefore();
    if (!notBefore) return {ValidityStart::Outcome::missing, 0};
    return {ValidityStart::Outcome::known, notBefore->timeIntervalSinceReferenceDate()};
}

std::optional<std::string> ManagementSignalManager::prepareManagementHint() {
    for (const auto& entry : mdmAttestationIssuers_) {
        // Declared inside the loop so that nothing found for one issuer carries over to the next.
        std::vector<platform::Certificate> certificates;
        if (const auto issuer = issuerDN(entry)) {
            VELK_LOG_INFO(log_, kManagementHintLogCategory, "Finding matching cert for " + *issuer);
            try {
                certificates = keychainManager_->getCertForMatchingCA(*issuer);
            } catch (const platform::Error& error) {
                VELK_LOG_ERROR(
                    log_, kManagementHintLogCategory,
                    "Failed to find cert for matching CA : " + errorText(error) + ". Trying with next issuer");
                // A keychain failure ends this entry alone; the next one queries the keychain
                // afresh.
                continue;
            }
        }
        VELK_LOG_INFO(log_, kManagementHintLogCategory,
                      "Found " + std::to_string(certificates.size()) + " matching certs");
        const auto choice = chooseCertificate(certificates);
        if (!choice) {
            VELK_LOG_ERROR(log_, kManagementHintLogCategory,
                           "Could not find matching certificate. Trying with next issuer");
            continue;
        }
        // A name that can't be read doesn't stop the token: the name stays empty and so does
        // "iss".
        std::string subjectName;
        try {
            subjectName = keychainManager_->getSubjectName(choice->certificate);
        } catch (const platform::Error& error) {
            VELK_LOG_ERROR(log_, kManagementHintLogCategory,
                           "Failed to fetch DN of certificate. Error: " + errorText(error));
        }
        // Built anew for each attempt, so a retry with another issuer gets its own identifier and
        // current times.
        const auto payload = preparePayload(subjectName);
        VELK_LOG_INFO(log_, kManagementHintLogCategory, "Starting JWT string generation");
        try {
            return generate(payload, choice->key, choice->certificate);
        } catch (const platform::Error& error) {
            VELK_LOG_ERROR(log_, kManagementHintLogCategory,
                           "Failed to generate the management hint JWT. Serching for cert with next matching issuer. "
                           "Error: " +
                               errorText(error));
        }
    }
    // Reached when the list is empty or no entry produced a token.
    return std::nullopt;
}

std::optional<ManagementSignalManager::Choice> ManagementSignalManager::chooseCertificate(
    const std::vector<platform::Certificate>& certificates) {
    std::optional<Choice> chosen;
    double latestStart = 0;
    for (const auto& certificate : certificates) {
        // The key is looked up before the dates, so a newer certificate that can't sign doesn't
        // displace an older one that can.
        const auto key = keychainManager_->fetchPrivateKey(certificate);
        if (!key) {
            VELK_LOG_ERROR(log_, kManagementHintLogCategory,
                           "Could not fetch the private key of certificate, trying next cert");
            continue;
        }
        const auto start = validityStart_(certificate);
        if (start.outcome != ValidityStart::Outcome::known) {
            VELK_LOG_ERROR(log_, kManagementHintLogCategory,
                           "Could not read ValidityNotBefore property for certificate");
            // Only a certificate whose values could not be read at all may still stand in, and only first.
            if (start.outcome == ValidityStart::Outcome::valuesUnreadable && !chosen)
                chosen = Choice{certificate, *key};
            continue;
        }
        // The strict comparison keeps the earlier certificate on a tie: with starts 700, 900 and
        // 900 the second is chosen and the third changes nothing.
        if (start.secondsSinceReferenceDate > latestStart) {
            chosen = Choice{certificate, *key};
            latestStart = start.secondsSinceReferenceDate;
        }
    }
    return chosen;
}

ManagementHintPayloadModel ManagementSignalManager::preparePayload(const std::string& subjectName) {
    ManagementHintPayloadModel payload;
    // Fractions of a second are dropped because the claims are whole numbers: 1700000000.9 gives
    // iat 1700000000, exp 1700000300 and nbf 1699999700. Setting nbf in the past tolerates a
    // receiver whose clock runs behind.
    payload.iat = static_cast<std::int64_t>(std::trunc(clock_.now().timeIntervalSince1970()));
    payload.exp = payload.iat + kValiditySeconds;
    payload.nbf = payload.iat - kValiditySeconds;
    payload.id = platform::Uuid().uuidString();
    // The record is read on the calling thread, and a missing one leaves the audience empty
    // without failing the payload.
    if (const auto org = orgStorageManager_->getOrg(orgId_)) {
        // An org record without a host has no URL: the audience stays empty.
        payload.aud = URLUtil::normalizeOrgURL(org->orgHost).value_or("");
    }
    payload.sub = factorId_;
    payload.iss = subjectName;
    payload.nonce = nonce_;
    return payload;
}

// Gives callers one outer error for every platform error and keeps the specific one beneath it,
// with its type preserved by shared().
std::string ManagementSignalManager::generate(const ManagementHintPayloadModel& payload, const platform::KeyRef& key,
                                              const std::optional<platform::Certificate>& cert) {
    try {
        return generateToken(payload, key, cert);
    } catch (const platform::Error& error) {
        VELK_LOG_ERROR(log_, kManagementHintLogCategory, "Unknown error creating management hint JWT");
        throw VelkEncryptionError::generalEncryptionError("Unknown JWT string error", -1, shared(error));
    }
}

std::string ManagementSignalManager::generateToken(const ManagementHintPayloadModel& payload,
                                                   const platform::KeyRef& key,
                                                   const std::optional<platform::Certificate>& cert) {
    // The payload is encoded before the certificate is checked, so when both are bad the payload
    // error is the one reported.
    std::string payloadJson;
    try {
        payloadJson = payload.encode();
    } catch (const nlohmann::json::exception&) {
        VELK_LOG_ERROR(log_, kManagementHintLogCategory, "Error encoding management JWT payload to UTF-8");
        throw VelkEncryptionError::generalEncryptionError("Cannot parse json payload object");
    }
    if (!cert) {
        VELK_LOG_ERROR(log_, kManagementHintLogCategory, "Management hint certificate is nil");
        throw VelkEncryptionError::generalEncryptionError("Certificate in nil");
    }
    const platform::Bytes der = keychainManager_->getCertData(cert);
    const auto digest = keychainManager_->getSHA1Digest(der);
    ManagementHintJWTHeader header;
    // JWS defines "x5c" with standard Base64, while "x5t" and the token's three parts use the URL
    // variant; the two encoders aren't interchangeable.
    header.x5c = std::vector<std::string>{platform::encoding::base64Encode(der)};
    header.kid = digest.hexString();
    using platform::encoding::base64UrlEncode;
    header.x5t = base64UrlEncode(platform::Bytes(digest.bytes().begin(), digest.bytes().end()));
    // Header and payload are each encoded once, and this same string is signed and returned.
    // Encoding either again for the result could change bytes the signature covers.
    const std::string signingInput = base64UrlEncode(platform::bytesFromString(header.encode())) + "." +
                                     base64UrlEncode(platform::bytesFromString(payloadJson));
    const auto signature = createSecKeySignature(key, platform::bytesFromString(signingInput));
    VELK_LOG_INFO(log_, kManagementHintLogCategory, "Generation of JWT string done");
    return signingInput + "." + base64UrlEncode(signature);
}

// The algorithm takes the message itself and does the SHA-256 hashing, so callers pass the raw
// bytes and not a digest. It must stay in step with the header's "RS256", or receivers will check
// the signature with the wrong algorithm.
platform::Bytes ManagementSignalManager::createSecKeySignature(const platform::KeyRef& key,
                                                               const platform::Bytes& signerInputData) {
    auto signature = key.createSignature(platform::kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256, signerInputData);
    if (!signature) {
        VELK_LOG_ERROR(log_, kManagementHintLogCategory, "Error signing management hint JWT with key");
        // The key's own error travels as the underlying error; generate wraps this one again, so
        // the original cause sits two levels down.
        throw VelkEncryptionError::failedToSignJWTSignature("Error signing JWT with key", -1,
                                                            std::make_shared<platform::Error>(signature.error()));
    }
    return signature.value();
}

}  // namespace quarnel
