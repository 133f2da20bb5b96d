/*
 * Holds X.509 certificates as DER bytes and imports identities, a private key with its
 * certificate, from PEM and PKCS#12. Certificate::createWithData parses the bytes once to prove
 * that they are a certificate; the accessors that read a field parse the kept bytes anew, so a
 * Certificate owns no OpenSSL object. Both imports let OpenSSL read the input, turn its
 * certificates back into DER for createWithData and pass its key through key_internal::wrap, which
 * refuses keys other than P-256 and RSA. The unique_ptr types with OpenSSL's free functions let
 * early returns release what was parsed.
 */
#include "Platform/KeyCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "Platform/KeyRefInternal.h"

namespace platform {

namespace {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct Pkcs12Deleter {
    void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Deleter>;

// i2d_X509 allocates the buffer because der starts null, so it is released with OPENSSL_free once
// copied. A failed encoding gives empty bytes, which createWithData rejects.
Bytes derOf(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return {};
    Bytes result(der, der + length);
    OPENSSL_free(der);
    return result;
}

// Older PKCS#12 files use RC2 and 3DES, which OpenSSL 3 keeps in its legacy provider. The default provider is
// loaded explicitly too, since loading any provider stops OpenSSL from loading it on its own.
// The providers stay loaded until the process ends.
OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;

void loadLegacyProviders() {
    static std::once_flag once;
    // Several threads can get here at once after a failed parse; call_once makes the others wait,
    // so that none retries before the providers are loaded.
    std::call_once(once, [] {
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit([] {
            if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
            if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
        });
    });
}

X509Ptr parse(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

struct NameDeleter {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameDeleter>;

struct NameEntryDeleter {
    void operator()(X509_NAME_ENTRY* entry) const { X509_NAME_ENTRY_free(entry); }
};
using NameEntryPtr = std::unique_ptr<X509_NAME_ENTRY, NameEntryDeleter>;

// OBJ_obj2txt returns the length the full text needs, even when the buffer cut it off. Text of 128
// characters or more therefore gives an empty string instead of a shortened, different identifier,
// and subjectAttributes takes that as a failure.
std::string dottedOid(const ASN1_OBJECT* object) {
    char text[128] = {};
    const int length = OBJ_obj2txt(text, sizeof text, object, /*no_name=*/1);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text, length) : std::string();
}

bool isStringType(int type) {
    switch (type) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_T61STRING:
        case V_ASN1_BMPSTRING:
        case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_NUMERICSTRING:
            return true;
        default:
            return false;
    }
}

// A string value as UTF-8 (OpenSSL checks the encoding of each type); no value for another type or bad bytes.
std::optional<std::string> utf8Value(const ASN1_STRING* value) {
    if (value == nullptr || !isStringType(ASN1_STRING_type(value))) return std::nullopt;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        // An unreadable string is an expected outcome, so its error must not stay in the thread's
        // queue and be taken for that of a later OpenSSL call.
        ERR_clear_error();
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Outer white space removed, inner runs collapsed to one space, ASCII letters upper-cased.
std::string normalizedText(const std::string& text) {
    // A space is noted when met but written only when the next visible character comes, so
    // trailing ones never appear; the out.empty() test drops leading ones. "  Acme \t Corp "
    // becomes "ACME CORP". Bytes of multi-byte UTF-8 characters lie outside a to z and pass
    // unchanged.
    std::string out;
    bool pendingSpace = false;
    for (const char c : text) {
        if (isAsciiSpace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

}  // namespace

// One attribute that cannot be read discards the whole list, so the caller never gets a subject
// with a silent gap. A subject without entries is a success with an empty list. Entries of a
// multi-valued RDN come out as separate attributes, with nothing to show that they belonged
// together.
std::optional<std::vector<NameAttribute>> Certificate::subjectAttributes() const {
    const X509Ptr certificate = parse(der_);
    if (!certificate) return std::nullopt;
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    std::vector<NameAttribute> attributes;
    for (int index = 0; index < X509_NAME_entry_count(subject); ++index) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
        auto value = utf8Value(X509_NAME_ENTRY_get_data(entry));
        auto oid = dottedOid(X509_NAME_ENTRY_get_object(entry));
        if (!value || oid.empty()) return std::nullopt;
        attributes.push_back({std::move(oid), std::move(*value)});
    }
    return attributes;
}

std::optional<Date> Certificate::notValidBefore() const {
    const X509Ptr certificate = parse(der_);
    if (!certificate) return std::nullopt;
    std::tm time{};
    if (ASN1_TIME_to_tm(X509_get0_notBefore(certificate.get()), &time) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // ASN1_TIME_to_tm gives UTC, hence timegm: mktime would read the fields as local time and
    // shift the date by the zone's offset.
    return Date(static_cast<double>(timegm(&time)));
}

std::optional<Bytes> Certificate::normalizedIssuerSequence() const {
    const X509Ptr certificate = parse(der_);
    if (!certificate) return std::nullopt;
    const X509_NAME* issuer = X509_get_issuer_name(certificate.get());
    NamePtr normalized(X509_NAME_new());
    if (!normalized) return std::nullopt;
    // Comparing with the entry before is enough, as entries of one RDN are adjacent. Set numbers
    // 0, 1, 1, 2 lead to the arguments 0, 0, -1, 0 below: three RDNs, the second with two
    // attributes.
    int previousSet = -1;
    for (int index = 0; index < X509_NAME_entry_count(issuer); ++index) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(issuer, index);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        NameEntryPtr copy(X509_NAME_ENTRY_dup(entry));
        if (!copy) return std::nullopt;
        // A value that utf8Value cannot read, be it another type or a malformed string, stays in
        // the copy as it was.
        if (auto text = utf8Value(value)) {
            const std::string canonical = normalizedText(*text);
            // A plain type (not an MBSTRING_ flag) is stored as given, never re-typed by the attribute's table.
            if (X509_NAME_ENTRY_set_data(copy.get(), V_ASN1_UTF8STRING,
                                         reinterpret_cast<const unsigned char*>(canonical.data()),
                                         static_cast<int>(canonical.size())) != 1) {
                return std::nullopt;
            }
        }
        // Entries of one multi-valued RDN share its set number: the copy joins the RDN added last.
        const int set = X509_NAME_ENTRY_set(entry);
        const bool sameRdn = index > 0 && set == previousSet;
        previousSet = set;
        if (X509_NAME_add_entry(normalized.get(), copy.get(), -1, sameRdn ? -1 : 0) != 1) return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(normalized.get(), &der);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes result(der, der + length);
    OPENSSL_free(der);
    return result;
}

std::optional<Certificate> Certificate::createWithData(const Bytes& der) {
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves the cursor past what it read, so a cursor short of the end means extra bytes.
    // Kept in der_, they would make two copies of one certificate compare as different.
    if (!certificate || cursor != der.data() + der.size()) return std::nullopt;
    return Certificate(der);
}

std::optional<KeyRef> Certificate::copyKey() const {
    const unsigned char* cursor = der_.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der_.size())));
    if (!certificate) return std::nullopt;
    // X509_get_pubkey hands over a new reference, or null for a key it cannot decode; EvpPkeyPtr
    // takes it, and wrap turns null into no value.
    EVP_PKEY* key = X509_get_pubkey(certificate.get());
    return key_internal::wrap(EvpPkeyPtr(key), KeyClass::publicKey);
}

OSStatus pemIdentityImport(const Bytes& pem, std::optional<Identity>* identity) {
    struct BioDeleter {
        void operator()(BIO* bio) const { BIO_free(bio); }
    };
    // Each reader gets its own BIO over the same bytes, since reading consumes a BIO: a key
    // standing before the certificate would be gone after the first search. BIO_new_mem_buf does
    // not copy, so pem has to outlive both.
    auto memory = [&pem] {
        return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    };
    // Encrypted keys are refused rather than prompting on the terminal.
    pem_password_cb* const noPassphrase = [](char*, int, int, void*) { return -1; };
    auto certificateBio = memory();
    auto keyBio = memory();
    if (!certificateBio || !keyBio) return errSecAllocate;
    X509Ptr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, noPassphrase, nullptr));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
    ERR_clear_error();
    if (!certificate || !key) return errSecDecode;
    auto leaf = Certificate::createWithData(derOf(certificate.get()));
    auto privateKey = key_internal::wrap(std::move(key), KeyClass::privateKey);
    if (!leaf || !privateKey) return errSecDecode;
    const auto publicKey = leaf->copyKey();
    if (!publicKey || publicKey->applicationLabel() != privateKey->applicationLabel()) return errSecParam;
    if (identity) *identity = Identity{*privateKey, *leaf};
    return errSecSuccess;
}

OSStatus pkcs12Import(const Bytes& pkcs12, const std::string& passphrase, std::vector<Pkcs12ImportItem>* items) {
    const unsigned char* cursor = pkcs12.data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pkcs12.size())));
    if (!p12 || cursor != pkcs12.data() + pkcs12.size()) return errSecDecode;
    // Checking the MAC first tells a wrong passphrase from damaged content. The length -1 makes
    // OpenSSL measure the passphrase up to its terminating zero.
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), passphrase.c_str(), -1) != 1) {
        ERR_clear_error();
        return errSecAuthFailed;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(p12.get(), passphrase.c_str(), &key, &certificate, &chain) != 1) {
        ERR_clear_error();
        loadLegacyProviders();
        if (PKCS12_parse(p12.get(), passphrase.c_str(), &key, &certificate, &chain) != 1) {
            ERR_clear_error();
            // With a MAC the passphrase has already been proven right, so the content is at fault;
            // without one, a wrong passphrase can show only as a failed parse and is reported as
            // such.
            return PKCS12_mac_present(p12.get()) ? errSecDecode : errSecAuthFailed;
        }
    }
    EvpPkeyPtr ownedKey(key);
    X509Ptr ownedCertificate(certificate);
    // At most one item results. A missing key, or one that wrap refuses, leaves identity empty
    // while the certificates are still returned; a file with neither gives an empty list and
    // errSecSuccess.
    std::vector<Pkcs12ImportItem> result;
    Pkcs12ImportItem item;
    auto privateKey = key_internal::wrap(std::move(ownedKey), KeyClass::privateKey);
    std::optional<Certificate> leaf;
    if (ownedCertificate) leaf = Certificate::createWithData(derOf(ownedCertificate.get()));
    if (privateKey && leaf) item.identity = Identity{*privateKey, *leaf};
    if (leaf) item.certificateChain.push_back(*leaf);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        if (auto member = Certificate::createWithData(derOf(sk_X509_value(chain, i)))) {
            item.certificateChain.push_back(std::move(*member));
        }
    }
    sk_X509_pop_free(chain, X509_free);
    if (item.identity || !item.certificateChain.empty()) result.push_back(std::move(item));
    if (items) *items = std::move(result);
    return errSecSuccess;
}

}  // namespace platform
