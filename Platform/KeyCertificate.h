#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainStatus.h"

namespace platform {

// An X.509 certificate held as its DER bytes.
class Certificate {
public:
    // No value when the bytes are not exactly one DER X.509 certificate.
    static std::optional<Certificate> createWithData(const Bytes& der);

    const Bytes& data() const { return der_; }
    // The certificate's public key; no value for a key type this layer does not handle.
    std::optional<KeyRef> copyKey() const;

    bool operator==(const Certificate& other) const { return der_ == other.der_; }

private:
    explicit Certificate(Bytes der) : der_(std::move(der)) {}
    Bytes der_;
};

// A private key with its certificate.
struct Identity {
    KeyRef privateKey;
    Certificate certificate;
};

// One item of a PKCS#12 import: an identity when the file pairs a key with a certificate, and the
// certificates (the identity's own first, then the others of the file).
struct Pkcs12ImportItem {
    std::optional<Identity> identity;
    std::vector<Certificate> certificateChain;
};

// Reads a PKCS#12 file (modern and legacy encryption). errSecAuthFailed for a wrong passphrase,
// errSecDecode for bytes that are not PKCS#12; on success *items holds the items (the identity first).
[[nodiscard]] OSStatus pkcs12Import(const Bytes& pkcs12, const std::string& passphrase,
                                    std::vector<Pkcs12ImportItem>* items);

}  // namespace platform
