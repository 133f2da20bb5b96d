// libcrypto, loaded by the first call into it rather than linked: linked, it is most of what the loader relocates at
// every start (some 17,000 of 18,000 relative and 3,400 of 5,600 symbol relocations of gatewick's), and gatewick,
// which a browser starts for every connection, reaches none of it to decline a request. The OpenSSL functions this
// code base calls (those its macros expand to included) are defined here under their own names and forward to the
// library's, looked up once each. Unlike libsystemd, libcrypto is not optional: without it nothing can be signed,
// sealed or verified, so a process that cannot load it (or finds a function missing) says why on standard error and
// ends, with the status the dynamic loader gives a process whose linked library is missing. Only the headers are used
// at build time. Like every library's, these definitions are hidden, so the dynamic symbol tables of the executables
// never offer them: libcrypto itself, and the TLS library the HTTP engine loads, bind to libcrypto's own.
#include "Platform/CryptoLibrary.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/dh.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "Platform/SharedLibrary.h"

namespace {

// The name given to the shared-library helpers when opening, binding and giving up, kept in one
// place so that all three speak of the library alike. It is not what gets opened: that is the
// soname in cryptoLibrary().
constexpr const char* kCryptoLibraryName = "libcrypto";

// Turns true once, after the library has been opened and initialised, and nothing sets it back. It
// exists beside the static handle because asking cryptoLibrary() would itself load the library,
// while releaseThreadState() has to find out without causing a load. Its constant initialiser
// takes effect before any dynamic initialisation, so code that asks very early still reads a valid
// false.
std::atomic<bool> libraryLoaded{false};

// The library, loaded and set up by the first caller. Worker threads outlive the process's exit handlers, so OpenSSL
// must not tear itself down in one of them (a worker still signing or leaving at that moment would use freed state,
// or find its per-thread state no longer freeable): it is told so by its first call, before any other one, and its
// global state then simply ends with the process.
void* cryptoLibrary() {
    // The initialiser of a function-local static runs once, and other threads arriving meanwhile
    // wait for it. So no caller gets the handle before OPENSSL_init_crypto has returned, whichever
    // function is called first and however many threads call at once. The lambda must therefore
    // not use cryptoFunction() or a function forwarded below: that would come back to this static
    // while it is still being initialised, which is undefined behaviour.
    static void* const library = [] {
        // The ".3" is the major version of OpenSSL's binary interface. The pointer types used for
        // binding come from the headers at build time and nothing here compares them with the
        // library found at run time, so headers and soname have to move together. No null check
        // follows, as the code relies on openRequired to return only with an open library.
        void* opened = platform::shared_library::openRequired("libcrypto.so.3", kCryptoLibraryName);
        // Bound directly from the handle just opened, because cryptoFunction() would ask
        // cryptoLibrary() for it and re-enter the static being initialised. The decltype takes
        // only the type of the header's declaration; the function itself is not referenced, so
        // this line needs nothing from libcrypto at link time.
        const auto initialise = platform::shared_library::bindRequired<decltype(&::OPENSSL_init_crypto)>(
            opened, kCryptoLibraryName, "OPENSSL_init_crypto");
        // OPENSSL_init_crypto answers 1 on success and 0 on failure. The flag counts only when it
        // arrives before OpenSSL has initialised itself, since that first initialisation is where
        // the exit handler gets registered. Many library functions initialise it implicitly, so a
        // call placed above this line could leave the flag without effect. The null argument means
        // that no settings are passed.
        if (initialise(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
            // A library that opens but cannot be initialised is treated like a missing one: the
            // process ends here, and the store below is reached only after success.
            platform::shared_library::endWithoutRequiredLibrary(kCryptoLibraryName, "it cannot be initialised");
        }
        // The release order pairs with the acquire load in releaseThreadState(): a thread that
        // reads true there also sees the initialisation done before this store. It has to stay the
        // last step before the return, since moved up it would announce a library that is not set
        // up yet.
        libraryLoaded.store(true, std::memory_order_release);
        return opened;
    }();
    // After the first call this costs no more than the check of the static's guard. Nothing in
    // this code closes the handle, so the function pointers taken from it, which are kept in
    // statics, stay usable until the process ends.
    return library;
}

// The library's function called name; ends the process when it has none.
template <typename Function>
Function cryptoFunction(const char* name) {
    // Each call looks the name up again, so callers keep the result in a static of their own, as
    // releaseThreadState() and EVP_PKEY_Q_keygen do. Getting the handle through cryptoLibrary() is
    // what makes loading lazy: the first function bound also opens and initialises the library.
    // Function comes from the caller and is not checked against name here; writing it as the
    // decltype of the function with that same name keeps the two in step.
    return platform::shared_library::bindRequired<Function>(cryptoLibrary(), kCryptoLibraryName, name);
}

}  // namespace

namespace platform::crypto_library {

void load() {
    // The handle is dropped because only the effect matters: opening and initialising happen now
    // instead of at the first forwarded call, and a process without the library ends here rather
    // than in the middle of later work. Calling it again is harmless, as the static is already
    // set. Single functions are not looked up yet, so one that the library lacks still shows only
    // at its first use.
    cryptoLibrary();
}

// Gives back what OpenSSL holds for the calling thread, such as its error queue. It does nothing
// for other threads, so each thread has to call it for itself, after its last use of the library,
// since later calls may build up new state. In a process that has not loaded libcrypto it returns
// at the flag, which keeps the end of a thread from loading the library just to find nothing to
// free.
void releaseThreadState() {
    // A thread that called into the library loaded it first, so it sees the library loaded here.
    if (!libraryLoaded.load(std::memory_order_acquire)) return;
    // This has to stay below the flag check, because cryptoFunction() loads the library when it is
    // not there yet. The static is shared by all threads: the first one to get here looks the name
    // up, and the later ones reuse its pointer.
    static const auto stopThread = cryptoFunction<decltype(&::OPENSSL_thread_stop)>("OPENSSL_thread_stop");
    // The flag speaks for the process and not for the thread. Once one thread has loaded the
    // library, a thread that made no OpenSSL call of its own gets here too, and there is then
    // nothing of its own to free.
    stopThread();
}

}  // namespace platform::crypto_library

// Defines name with the parameters given, forwarding the arguments to the library's name.
#define QUARNEL_FORWARD_TO_CRYPTO(name, parameters, arguments) \
    QUARNEL_FORWARD_TO_LIBRARY(cryptoFunction, name, parameters, arguments)

// The functions this code base calls, by name.
QUARNEL_FORWARD_TO_CRYPTO(ASN1_STRING_to_UTF8, (unsigned char** out, const ASN1_STRING* in), (out, in))
QUARNEL_FORWARD_TO_CRYPTO(ASN1_STRING_type, (const ASN1_STRING* x), (x))
QUARNEL_FORWARD_TO_CRYPTO(ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm))
QUARNEL_FORWARD_TO_CRYPTO(BIO_free, (BIO * a), (a))
QUARNEL_FORWARD_TO_CRYPTO(BIO_new_mem_buf, (const void* buf, int len), (buf, len))
QUARNEL_FORWARD_TO_CRYPTO(BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
QUARNEL_FORWARD_TO_CRYPTO(BN_bn2bin, (const BIGNUM* a, unsigned char* to), (a, to))
QUARNEL_FORWARD_TO_CRYPTO(BN_clear_free, (BIGNUM * a), (a))
QUARNEL_FORWARD_TO_CRYPTO(BN_get_rfc2409_prime_1024, (BIGNUM * bn), (bn))
QUARNEL_FORWARD_TO_CRYPTO(BN_num_bits, (const BIGNUM* a), (a))
QUARNEL_FORWARD_TO_CRYPTO(CRYPTO_clear_free, (void* ptr, size_t num, const char* file, int line),
                          (ptr, num, file, line))
QUARNEL_FORWARD_TO_CRYPTO(CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
QUARNEL_FORWARD_TO_CRYPTO(CRYPTO_memcmp, (const void* in_a, const void* in_b, size_t len), (in_a, in_b, len))
QUARNEL_FORWARD_TO_CRYPTO(ERR_clear_error, (), ())
QUARNEL_FORWARD_TO_CRYPTO(ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
QUARNEL_FORWARD_TO_CRYPTO(ERR_get_error, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
                          (ctx, type, arg, ptr))
QUARNEL_FORWARD_TO_CRYPTO(EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
QUARNEL_FORWARD_TO_CRYPTO(EVP_CIPHER_CTX_new, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl),
                          (ctx, outm, outl))
QUARNEL_FORWARD_TO_CRYPTO(EVP_DecryptInit_ex,
                          (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                           const unsigned char* iv),
                          (ctx, cipher, impl, key, iv))
QUARNEL_FORWARD_TO_CRYPTO(EVP_DecryptUpdate,
                          (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                          (ctx, out, outl, in, inl))
QUARNEL_FORWARD_TO_CRYPTO(EVP_Digest,
                          (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                           ENGINE* impl),
                          (data, count, md, size, type, impl))
QUARNEL_FORWARD_TO_CRYPTO(EVP_DigestSign,
                          (EVP_MD_CTX * ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs,
                           size_t tbslen),
                          (ctx, sigret, siglen, tbs, tbslen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_DigestSignInit,
                          (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                          (ctx, pctx, type, e, pkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_DigestVerify,
                          (EVP_MD_CTX * ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                           size_t tbslen),
                          (ctx, sigret, siglen, tbs, tbslen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_DigestVerifyInit,
                          (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                          (ctx, pctx, type, e, pkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))
QUARNEL_FORWARD_TO_CRYPTO(EVP_EncryptInit_ex,
                          (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                           const unsigned char* iv),
                          (ctx, cipher, impl, key, iv))
QUARNEL_FORWARD_TO_CRYPTO(EVP_EncryptUpdate,
                          (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                          (ctx, out, outl, in, inl))
QUARNEL_FORWARD_TO_CRYPTO(EVP_KDF_CTX_free, (EVP_KDF_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_KDF_CTX_new, (EVP_KDF * kdf), (kdf))
QUARNEL_FORWARD_TO_CRYPTO(EVP_KDF_derive,
                          (EVP_KDF_CTX * ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
                          (ctx, key, keylen, params))
QUARNEL_FORWARD_TO_CRYPTO(EVP_KDF_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties),
                          (libctx, algorithm, properties))
QUARNEL_FORWARD_TO_CRYPTO(EVP_KDF_free, (EVP_KDF * kdf), (kdf))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MAC_CTX_free, (EVP_MAC_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MAC_CTX_new, (EVP_MAC * mac), (mac))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MAC_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties),
                          (libctx, algorithm, properties))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MAC_final, (EVP_MAC_CTX * ctx, unsigned char* out, size_t* outl, size_t outsize),
                          (ctx, out, outl, outsize))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MAC_init,
                          (EVP_MAC_CTX * ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
                          (ctx, key, keylen, params))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MAC_update, (EVP_MAC_CTX * ctx, const unsigned char* data, size_t datalen),
                          (ctx, data, datalen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MD_CTX_new, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_MD_get0_name, (const EVP_MD* md), (md))
QUARNEL_FORWARD_TO_CRYPTO(EVP_MD_get_size, (const EVP_MD* md), (md))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_free, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_new_from_name, (OSSL_LIB_CTX * libctx, const char* name, const char* propquery),
                          (libctx, name, propquery))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_new_from_pkey, (OSSL_LIB_CTX * libctx, EVP_PKEY* pkey, const char* propquery),
                          (libctx, pkey, propquery))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_set_dh_pad, (EVP_PKEY_CTX * ctx, int pad), (ctx, pad))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_set_rsa_mgf1_md, (EVP_PKEY_CTX * ctx, const EVP_MD* md), (ctx, md))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_set_rsa_oaep_md, (EVP_PKEY_CTX * ctx, const EVP_MD* md), (ctx, md))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_set_rsa_padding, (EVP_PKEY_CTX * ctx, int pad_mode), (ctx, pad_mode))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_CTX_set_signature_md, (EVP_PKEY_CTX * ctx, const EVP_MD* md), (ctx, md))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_decrypt,
                          (EVP_PKEY_CTX * ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                           size_t inlen),
                          (ctx, out, outlen, in, inlen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_decrypt_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_derive, (EVP_PKEY_CTX * ctx, unsigned char* key, size_t* keylen), (ctx, key, keylen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_derive_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_derive_set_peer_ex, (EVP_PKEY_CTX * ctx, EVP_PKEY* peer, int validate_peer),
                          (ctx, peer, validate_peer))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_encrypt,
                          (EVP_PKEY_CTX * ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                           size_t inlen),
                          (ctx, out, outlen, in, inlen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_encrypt_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_eq, (const EVP_PKEY* a, const EVP_PKEY* b), (a, b))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_fromdata, (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM param[]),
                          (ctx, ppkey, selection, param))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_fromdata_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_generate, (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey), (ctx, ppkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_get_bits, (const EVP_PKEY* pkey), (pkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_get_bn_param, (const EVP_PKEY* pkey, const char* key_name, BIGNUM** bn),
                          (pkey, key_name, bn))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_get_octet_string_param,
                          (const EVP_PKEY* pkey, const char* key_name, unsigned char* buf, size_t max_buf_sz,
                           size_t* out_sz),
                          (pkey, key_name, buf, max_buf_sz, out_sz))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_get_size, (const EVP_PKEY* pkey), (pkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_get_utf8_string_param,
                          (const EVP_PKEY* pkey, const char* key_name, char* str, size_t max_buf_sz, size_t* out_sz),
                          (pkey, key_name, str, max_buf_sz, out_sz))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_is_a, (const EVP_PKEY* pkey, const char* name), (pkey, name))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_keygen_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_public_check_quick, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_sign,
                          (EVP_PKEY_CTX * ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                           size_t tbslen),
                          (ctx, sig, siglen, tbs, tbslen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_sign_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_up_ref, (EVP_PKEY * pkey), (pkey))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_verify,
                          (EVP_PKEY_CTX * ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
                           size_t tbslen),
                          (ctx, sig, siglen, tbs, tbslen))
QUARNEL_FORWARD_TO_CRYPTO(EVP_PKEY_verify_init, (EVP_PKEY_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(EVP_aes_128_cbc, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_aes_128_gcm, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_aes_256_gcm, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_sha1, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_sha256, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_sha384, (), ())
QUARNEL_FORWARD_TO_CRYPTO(EVP_sha512, (), ())
QUARNEL_FORWARD_TO_CRYPTO(OBJ_obj2txt, (char* buf, int buf_len, const ASN1_OBJECT* a, int no_name),
                          (buf, buf_len, a, no_name))
QUARNEL_FORWARD_TO_CRYPTO(OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_DECODER_CTX_free, (OSSL_DECODER_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_DECODER_CTX_new_for_pkey,
                          (EVP_PKEY * *pkey, const char* input_type, const char* input_struct, const char* keytype,
                           int selection, OSSL_LIB_CTX* libctx, const char* propquery),
                          (pkey, input_type, input_struct, keytype, selection, libctx, propquery))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_DECODER_from_data,
                          (OSSL_DECODER_CTX * ctx, const unsigned char** pdata, size_t* pdata_len),
                          (ctx, pdata, pdata_len))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_ENCODER_CTX_free, (OSSL_ENCODER_CTX * ctx), (ctx))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_ENCODER_CTX_new_for_pkey,
                          (const EVP_PKEY* pkey, int selection, const char* output_type, const char* output_struct,
                           const char* propquery),
                          (pkey, selection, output_type, output_struct, propquery))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_ENCODER_to_data, (OSSL_ENCODER_CTX * ctx, unsigned char** pdata, size_t* pdata_len),
                          (ctx, pdata, pdata_len))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_BLD_free, (OSSL_PARAM_BLD * bld), (bld))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_BLD_new, (), ())
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_BLD_push_BN, (OSSL_PARAM_BLD * bld, const char* key, const BIGNUM* bn),
                          (bld, key, bn))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_BLD_push_octet_string,
                          (OSSL_PARAM_BLD * bld, const char* key, const void* buf, size_t bsize),
                          (bld, key, buf, bsize))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_BLD_push_utf8_string,
                          (OSSL_PARAM_BLD * bld, const char* key, const char* buf, size_t bsize),
                          (bld, key, buf, bsize))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_BLD_to_param, (OSSL_PARAM_BLD * bld), (bld))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_construct_end, (), ())
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_construct_octet_string, (const char* key, void* buf, size_t bsize),
                          (key, buf, bsize))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
                          (key, buf, bsize))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PARAM_free, (OSSL_PARAM * p), (p))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PROVIDER_load, (OSSL_LIB_CTX * a0, const char* name), (a0, name))
QUARNEL_FORWARD_TO_CRYPTO(OSSL_PROVIDER_unload, (OSSL_PROVIDER * prov), (prov))
QUARNEL_FORWARD_TO_CRYPTO(PEM_read_bio_PrivateKey, (BIO * out, EVP_PKEY** x, pem_password_cb* cb, void* u),
                          (out, x, cb, u))
QUARNEL_FORWARD_TO_CRYPTO(PEM_read_bio_X509, (BIO * out, X509** x, pem_password_cb* cb, void* u), (out, x, cb, u))
QUARNEL_FORWARD_TO_CRYPTO(PKCS12_free, (PKCS12 * a), (a))
QUARNEL_FORWARD_TO_CRYPTO(PKCS12_mac_present, (const PKCS12* p12), (p12))
QUARNEL_FORWARD_TO_CRYPTO(PKCS12_parse,
                          (PKCS12 * p12, const char* pass, EVP_PKEY** pkey, X509** cert, struct stack_st_X509** ca),
                          (p12, pass, pkey, cert, ca))
QUARNEL_FORWARD_TO_CRYPTO(PKCS12_verify_mac, (PKCS12 * p12, const char* pass, int passlen), (p12, pass, passlen))
QUARNEL_FORWARD_TO_CRYPTO(PKCS5_PBKDF2_HMAC,
                          (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                           const EVP_MD* digest, int keylen, unsigned char* out),
                          (pass, passlen, salt, saltlen, iter, digest, keylen, out))
QUARNEL_FORWARD_TO_CRYPTO(RAND_bytes, (unsigned char* buf, int num), (buf, num))
QUARNEL_FORWARD_TO_CRYPTO(SHA1, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
QUARNEL_FORWARD_TO_CRYPTO(SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
QUARNEL_FORWARD_TO_CRYPTO(SHA384, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
QUARNEL_FORWARD_TO_CRYPTO(SHA512, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_ENTRY_dup, (const X509_NAME_ENTRY* a), (a))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_ENTRY_free, (X509_NAME_ENTRY * a), (a))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY* ne), (ne))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_ENTRY_get_object, (const X509_NAME_ENTRY* ne), (ne))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_ENTRY_set, (const X509_NAME_ENTRY* ne), (ne))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_ENTRY_set_data,
                          (X509_NAME_ENTRY * ne, int type, const unsigned char* bytes, int len), (ne, type, bytes, len))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_add_entry, (X509_NAME * name, const X509_NAME_ENTRY* ne, int loc, int set),
                          (name, ne, loc, set))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_entry_count, (const X509_NAME* name), (name))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_free, (X509_NAME * a), (a))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_get_entry, (const X509_NAME* name, int loc), (name, loc))
QUARNEL_FORWARD_TO_CRYPTO(X509_NAME_new, (), ())
QUARNEL_FORWARD_TO_CRYPTO(X509_free, (X509 * a), (a))
QUARNEL_FORWARD_TO_CRYPTO(X509_get0_notBefore, (const X509* x), (x))
QUARNEL_FORWARD_TO_CRYPTO(X509_get_issuer_name, (const X509* a), (a))
QUARNEL_FORWARD_TO_CRYPTO(X509_get_pubkey, (X509 * x), (x))
QUARNEL_FORWARD_TO_CRYPTO(X509_get_subject_name, (const X509* a), (a))
QUARNEL_FORWARD_TO_CRYPTO(d2i_PKCS12, (PKCS12 * *a, const unsigned char** in, long len), (a, in, len))
QUARNEL_FORWARD_TO_CRYPTO(d2i_PublicKey, (int type, EVP_PKEY** a, const unsigned char** pp, long length),
                          (type, a, pp, length))
QUARNEL_FORWARD_TO_CRYPTO(d2i_X509, (X509 * *a, const unsigned char** in, long len), (a, in, len))
QUARNEL_FORWARD_TO_CRYPTO(i2d_PublicKey, (const EVP_PKEY* a, unsigned char** pp), (a, pp))
QUARNEL_FORWARD_TO_CRYPTO(i2d_X509, (const X509* a, unsigned char** out), (a, out))
QUARNEL_FORWARD_TO_CRYPTO(i2d_X509_NAME, (const X509_NAME* a, unsigned char** out), (a, out))

// The stacks OpenSSL's certificate functions hand out (their sk_ macros).
QUARNEL_FORWARD_TO_CRYPTO(OPENSSL_sk_num, (const OPENSSL_STACK* a0), (a0))
QUARNEL_FORWARD_TO_CRYPTO(OPENSSL_sk_pop_free, (OPENSSL_STACK * st, void (*func)(void*)), (st, func))
QUARNEL_FORWARD_TO_CRYPTO(OPENSSL_sk_value, (const OPENSSL_STACK* a0, int a1), (a0, a1))

// Variadic: its one further argument is the size in bits for RSA, the curve's name for the elliptic-curve types, and
// none for the others, as the library reads it.
extern "C" EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
    // Written by hand because a variadic function cannot pass its "..." on to another one: each
    // argument has to be read with its exact type and given again. The pointer leads to the
    // library's own function, found through the handle; a plain call by name would come back to
    // this definition and recurse without end. As with the other functions here, the first call
    // may be the one that loads the library.
    static const auto function = cryptoFunction<decltype(&::EVP_PKEY_Q_keygen)>("EVP_PKEY_Q_keygen");
    // A std::string must not be built from a null pointer, so a null type is compared as text
    // without characters and falls through to the last branch, while the library still receives
    // the pointer as it came. The string is built before va_start, so a failed allocation cannot
    // leave the function between va_start and va_end.
    const std::string name = type ? type : "";
    std::va_list arguments;
    // The macro needs the last named parameter, which is type, and reading starts with the
    // argument right after it. At most one argument is read below.
    va_start(arguments, type);
    EVP_PKEY* key = nullptr;
    if (name == "RSA") {
        // The type read must be the one the caller passed. OpenSSL's EVP_RSA_gen macro casts its
        // argument to size_t, so EVP_RSA_gen(2048) arrives here as "RSA" with a size_t of 2048. A
        // direct caller has to do the same cast: a plain int 2048 would be read as the wrong type,
        // which is undefined behaviour. The size is passed on without a range check, leaving its
        // judgement to the library.
        key = function(libctx, propq, type, va_arg(arguments, std::size_t));
    } else if (name == "EC" || name == "SM2") {
        // For "EC" the argument is a curve name such as "P-256". Only the pointer is handed on,
        // without a copy, so the caller's text has to stay alive until the call returns.
        key = function(libctx, propq, type, va_arg(arguments, const char*));
    } else {
        // Types such as "X25519" and "ED25519" come with no further argument, and va_arg with none
        // left is undefined behaviour, so nothing is read here. A type that does take an argument
        // needs a branch of its own above, because in this one the argument would be dropped
        // without notice.
        key = function(libctx, propq, type);
    }
    // Each va_start needs its va_end in the same function before it returns, which is why the
    // branches store the key instead of returning it directly.
    va_end(arguments);
    // The caller owns the key and releases it with EVP_PKEY_free. Null means that generation
    // failed; the reason then waits in the thread's OpenSSL error queue, which the ERR_get_error
    // forwarded above reads from this same library.
    return key;
}
