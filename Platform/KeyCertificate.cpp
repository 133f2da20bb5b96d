#include "Platform/KeyCertificate.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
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
    std::call_once(once, [] {
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit([] {
            if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
            if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
        });
    });
}

}  // namespace

std::optional<Certificate> Certificate::createWithData(const Bytes& der) {
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != der.data() + der.size()) return std::nullopt;
    return Certificate(der);
}

std::optional<KeyRef> Certificate::copyKey() const {
    const unsigned char* cursor = der_.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der_.size())));
    if (!certificate) return std::nullopt;
    EVP_PKEY* key = X509_get_pubkey(certificate.get());
    return key_internal::wrap(EvpPkeyPtr(key), KeyClass::publicKey);
}

OSStatus pkcs12Import(const Bytes& pkcs12, const std::string& passphrase, std::vector<Pkcs12ImportItem>* items) {
    const unsigned char* cursor = pkcs12.data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pkcs12.size())));
    if (!p12 || cursor != pkcs12.data() + pkcs12.size()) return errSecDecode;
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
            return PKCS12_mac_present(p12.get()) ? errSecDecode : errSecAuthFailed;
        }
    }
    EvpPkeyPtr ownedKey(key);
    X509Ptr ownedCertificate(certificate);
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
