#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainStatus.h"

namespace platform {

// One attribute of a distinguished name: its object identifier in dotted form ("2.5.4.3") and its value as text.
struct NameAttribute {
    std::string oid;
    std::string value;

    bool operator==(const NameAttribute&) const = default;
};

// An X.509 certificate held as its DER bytes.
class Certificate {
public:
    // No value when the bytes are not exactly one DER X.509 certificate.
    static std::optional<Certificate> createWithData(const Bytes& der);

    const Bytes& data() const { return der_; }
    // The certificate's public key; no value for a key type this layer does not handle.
    std::optional<KeyRef> copyKey() const;

    // The subject's attributes in the certificate's order, each value as UTF-8 whatever string type it was
    // encoded in; no value when any of them is not a string that reads as text.
    std::optional<std::vector<NameAttribute>> subjectAttributes() const;
    // The start of the validity period; no value when its time cannot be read.
    std::optional<Date> notValidBefore() const;
    // The issuer name re-encoded for comparison, as DER: its RDNs in order, every string value as a UTF8String
    // with outer white space removed, inner runs of white space collapsed to one space and ASCII letters
    // upper-cased; values of other types as they are. No value when the name cannot be re-encoded.
    std::optional<Bytes> normalizedIssuerSequence() const;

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

// Reads a PEM file holding a certificate and its private key (PKCS#8, unencrypted; in either order; other
// blocks are skipped). errSecDecode when either is missing or unreadable; errSecParam when the key is not the
// certificate's. Never asks for a passphrase.
[[nodiscard]] OSStatus pemIdentityImport(const Bytes& pem, std::optional<Identity>* identity);

}  // namespace platform
