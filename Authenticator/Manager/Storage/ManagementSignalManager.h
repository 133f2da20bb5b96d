#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/KeychainOpsProtocol.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/KeyCertificate.h"
#include "Platform/KeyRef.h"
#include "Platform/Value.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The management hint's header: RS256, the signing certificate's SHA-1 ("kid" as 40 upper-case hex digits, "x5t"
// base64url) and the certificate itself as the only "x5c" element. Absent members are left out of the JSON.
struct ManagementHintJWTHeader {
    std::string alg = "RS256";
    std::string typ = "JWT";
    std::optional<std::string> kid;
    std::optional<std::string> x5t;
    std::optional<std::vector<std::string>> x5c;

    std::string encode() const;
};

// The management hint's claims: valid from 300 s before to 300 s after "iat".
struct ManagementHintPayloadModel {
    std::string id;   // a fresh upper-case UUID
    std::string aud;  // the org's URL, "" without an org record
    std::string sub;  // the factor identifier
    std::string iss;  // the certificate's subject name
    std::int64_t iat = 0;
    std::int64_t exp = 0;
    std::int64_t nbf = 0;
    std::string nonce;

    std::string encode() const;
};

// The start of a certificate's validity as the choice of a signing certificate reads it.
struct ValidityStart {
    enum class Outcome {
        valuesUnreadable,  // the certificate's values could not be read at all
        missing,           // read, but without a start that is a number
        known,
    };
    Outcome outcome = Outcome::missing;
    double secondsSinceReferenceDate = 0;  // since 2001-01-01 00:00:00 UTC, when known
};
using ValidityStartReader = std::function<ValidityStart(const platform::Certificate&)>;

class ManagementSignalProtocol {
public:
    virtual ~ManagementSignalProtocol() = default;

    // The signed token, or none when no issuer yields one. Never throws; failures are logged.
    virtual std::optional<std::string> prepareManagementHint() = 0;
    virtual ManagementHintPayloadModel preparePayload(const std::string& subjectName) = 0;
    // The compact token signed RS256 by key; throws VelkEncryptionError generalEncryptionError
    // "Unknown JWT string error" with the specific failure as its underlying error.
    virtual std::string generate(const ManagementHintPayloadModel& payload, const platform::KeyRef& key,
                                 const std::optional<platform::Certificate>& cert) = 0;
};

// Answers an org's request for device signals with a management hint: a short-lived token signed with the
// private key of a device-management certificate from one of the authorities the org names ("issuerDN" of each
// entry), carrying that certificate, so the org learns that the device holds the certificate and its key.
//
// Made for one signals request and dropped after it; keeps and writes nothing. Synchronous on the caller's thread
// (the keychain and the signing block it); takes no lock.
class ManagementSignalManager : public ManagementSignalProtocol {
public:
    // The org's records come from orgStorageManager; validityStart reads a certificate's start of validity
    // (certificateValidityStart: the certificate's own).
    ManagementSignalManager(std::vector<platform::Value> mdmAttestationIssuers, std::string nonce, std::string orgId,
                            std::string factorId, std::shared_ptr<KeychainOpsProtocol> keychainManager,
                            std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                            std::shared_ptr<velk::logger::VelkLoggerProtocol> log, const platform::Clock& clock,
                            ValidityStartReader validityStart);

    std::optional<std::string> prepareManagementHint() override;
    ManagementHintPayloadModel preparePayload(const std::string& subjectName) override;
    std::string generate(const ManagementHintPayloadModel& payload, const platform::KeyRef& key,
                         const std::optional<platform::Certificate>& cert) override;
    // RSA PKCS#1 v1.5 over SHA-256 of the bytes; throws VelkEncryptionError failedToSignJWTSignature.
    platform::Bytes createSecKeySignature(const platform::KeyRef& key, const platform::Bytes& signerInputData);

    // The validity start as the platform reads it: known, or missing when the certificate's time is unreadable.
    static ValidityStart certificateValidityStart(const platform::Certificate& certificate);

private:
    struct Choice {
        platform::Certificate certificate;
        platform::KeyRef key;
    };
    // Among the certificates that have a private key, the one whose validity starts last (the first on a tie).
    std::optional<Choice> chooseCertificate(const std::vector<platform::Certificate>& certificates);
    std::string generateToken(const ManagementHintPayloadModel& payload, const platform::KeyRef& key,
                              const std::optional<platform::Certificate>& cert);

    const std::vector<platform::Value> mdmAttestationIssuers_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::string nonce_;
    const std::string orgId_;
    const std::string factorId_;
    const std::shared_ptr<KeychainOpsProtocol> keychainManager_;
    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const platform::Clock& clock_;
    const ValidityStartReader validityStart_;
};

}  // namespace quarnel
