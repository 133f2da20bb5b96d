#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Crypto.h"
#include "Platform/KeyCertificate.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainItem.h"

namespace quarnel {

// The keychain's certificate operations that the management hint needs. They do not depend on a key store's tag
// or access group. Synchronous; each call blocks on the keychain.
class KeychainOpsProtocol {
public:
    virtual ~KeychainOpsProtocol() = default;

    // The subject as "CN=..., OU=..., O=..." in the order of the attribute table; "" when it cannot be read.
    virtual std::string getSubjectName(const platform::Certificate& ref) = 0;
    // The start of the validity period in seconds since 2001-01-01 00:00:00 UTC, or none.
    virtual std::optional<double> getValidityNotBefore(const platform::Certificate& cert) = 0;
    // Every item of the class that can sign (certificates: those whose private key is there), with references.
    // Throws a platform::Error of the OS-status domain on any keychain status but success and not found.
    virtual std::vector<platform::KeychainItem> getAllItems(platform::KeychainItemClass ofClass) = 0;
    // The certificates, in keychain order, whose normalised issuer is the one the Base64 text names.
    // Passes getAllItems's error on.
    virtual std::vector<platform::Certificate> getCertForMatchingCA(const std::string& challenge) = 0;
    // The private key of the certificate's identity, or none.
    virtual std::optional<platform::KeyRef> fetchPrivateKey(const platform::Certificate& cert) = 0;
    // The certificate's DER bytes; throws VelkEncryptionError generalEncryptionError "Certificate in nil" for none.
    virtual platform::Bytes getCertData(const std::optional<platform::Certificate>& signerCert) = 0;
    virtual platform::crypto::Sha1Digest getSHA1Digest(const platform::Bytes& data) = 0;
};

}  // namespace quarnel
