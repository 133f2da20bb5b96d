/*
 * Talks to the desktop's Secret Service over one session-bus connection that the process keeps.
 * open() takes the connection's lock, agrees on an AES key with the service by Diffie-Hellman, and
 * hands lock, session path and key to the session object. search(), secret() and createItem() then
 * work with these, and secret values cross the bus encrypted under that key. The lock stays with
 * the session until it is destroyed, so other threads wait meanwhile, and a thread that holds a
 * session must let it go before it calls open() or serviceOnBus() again.
 */
#include "Platform/SecretServiceSession.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "Platform/Encoding.h"
#include "Platform/KeyRefInternal.h"
#include "Platform/ThreadChecks.h"

namespace platform {

// The protocol's names and the session's cryptography.
namespace secret_service_wire {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
// Sent in OpenSession to name the whole suite. The group, the HKDF hash, the key length and the
// cipher below all follow from it, so none of them can change without the others and this name.
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
// A D-Bus object path cannot be empty, so the protocol writes "/" for "no object". createItem()
// compares both the returned prompt and the returned item with it.
constexpr const char* kNoPrompt = "/";
constexpr std::size_t kPrimeLength = 128;  // bytes of the 1024-bit group's prime, and so of the shared secret
constexpr std::size_t kAesKeyLength = 16;
// Also the length of the CBC initialization vector, and the most that padding can add to a value.
constexpr std::size_t kAesBlockLength = 16;

struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;
struct ParamBuilderDeleter {
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct ParamsDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Params = std::unique_ptr<OSSL_PARAM, ParamsDeleter>;
struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextDeleter {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// The group's parameters (the RFC 2409 second Oakley group: its 1024-bit prime, generator 2), with the public value
// when one is given, as OpenSSL takes them to make a key.
Params groupParams(const BIGNUM* publicValue) {
    const Bignum prime(BN_get_rfc2409_prime_1024(nullptr));
    const std::uint8_t two = 2;
    const Bignum generator(BN_bin2bn(&two, 1, nullptr));
    // The builder keeps pointers to the numbers pushed into it, so prime, generator and
    // publicValue must all live until OSSL_PARAM_BLD_to_param has run.
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderDeleter> builder(OSSL_PARAM_BLD_new());
    if (!prime || !generator || !builder ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) != 1 ||
        (publicValue && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue) != 1)) {
        return nullptr;
    }
    // The finished array holds its own copies of the numbers, which is why the locals above may be
    // freed on return.
    return Params(OSSL_PARAM_BLD_to_param(builder.get()));
}

// Makes a DH key from a parameter array; selection says which parts to take, the bare group for
// start() or the group with a public value for aesKey(). A null array, which is what groupParams()
// returns on failure, gives a null key, so callers can nest the two calls and check once.
EvpPkeyPtr keyFromParams(OSSL_PARAM* params, int selection) {
    const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, selection, params) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(made);
}

// This end of the exchange: a key pair in the group, its public value as the service reads it (big-endian, without
// leading zeros), and the AES key that the service's public value leads to.
class KeyExchange {
public:
    static std::optional<KeyExchange> start() {
        // Generation takes its group from an existing key, so a key with only the group's
        // parameters is made first and the real pair is generated from it.
        const auto domain = keyFromParams(groupParams(nullptr).get(), EVP_PKEY_KEY_PARAMETERS);
        if (!domain) return std::nullopt;
        const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr));
        EVP_PKEY* made = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &made) != 1) {
            return std::nullopt;
        }
        return KeyExchange(EvpPkeyPtr(made));
    }

    Bytes publicValue() const {
        // Left null so that OpenSSL allocates the number; the Bignum below then owns and frees it.
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(pair_.get(), OSSL_PKEY_PARAM_PUB_KEY, &raw) != 1) return {};
        const Bignum value(raw);
        // BN_num_bytes counts significant bytes only: a value whose top byte is zero comes out as
        // 127 bytes, not 128. An empty result stands for failure, and open() treats it so.
        Bytes bytes(static_cast<std::size_t>(BN_num_bytes(value.get())));
        BN_bn2bin(value.get(), bytes.data());
        return bytes;
    }

    // The AES key: HKDF-SHA256, without salt or info, of the shared secret left-padded with zeros to the prime's
    // length. Nothing when the service's value is no valid public value in the group.
    std::optional<SecretBytes> aesKey(const Bytes& servicePublicValue) const {
        // A value longer than the prime cannot be in the group. The bound also keeps the cast to
        // int below in range.
        if (servicePublicValue.empty() || servicePublicValue.size() > kPrimeLength) return std::nullopt;
        const Bignum value(BN_bin2bn(servicePublicValue.data(), static_cast<int>(servicePublicValue.size()), nullptr));
        const auto peer = value ? keyFromParams(groupParams(value.get()).get(), EVP_PKEY_PUBLIC_KEY) : nullptr;
        const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, pair_.get(), nullptr));
        // SecretBytes cleanses itself on each return below, so neither a failed nor a finished
        // derivation leaves the shared secret in freed memory.
        SecretBytes shared(kPrimeLength);
        // Tells OpenSSL the room in the buffer and receives the length written. The final check
        // wants exactly 128: an unpadded secret with a zero top byte would be 127 bytes long and
        // hash to a different key than the service's.
        std::size_t sharedLength = shared.size();
        // Padded: the exchange's secret always has the prime's length, leading zeros included.
        if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_dh_pad(context.get(), 1) != 1 ||
            EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 1) != 1 ||
            EVP_PKEY_derive(context.get(), shared.mutableData(), &sharedLength) != 1 || sharedLength != kPrimeLength) {
            return std::nullopt;
        }
        const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
        const std::unique_ptr<EVP_KDF_CTX, KdfContextDeleter> kdfContext(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
        // A writable array because the parameter constructor takes a char*. The length 0 passed
        // with it makes OpenSSL measure the string itself.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.mutableData(), shared.size()),
            OSSL_PARAM_construct_end(),
        };
        SecretBytes key(kAesKeyLength);
        if (!kdfContext || EVP_KDF_derive(kdfContext.get(), key.mutableData(), key.size(), params) != 1) {
            return std::nullopt;
        }
        return key;
    }

private:
    explicit KeyExchange(EvpPkeyPtr pair) : pair_(std::move(pair)) {}
    EvpPkeyPtr pair_;
};

// AES-128-CBC with PKCS#7 padding, one way or the other; nothing when the cipher refuses (a wrong key or a damaged
// value shows as bad padding).
std::optional<SecretBytes> aesCbc(bool encrypt, const SecretBytes& key, const Bytes& iv, const std::uint8_t* input,
                                  std::size_t length) {
    // The cipher calls read a full key and vector through bare pointers, so wrong sizes must stop
    // here. The length limit keeps length plus one block within int, which is what OpenSSL counts
    // in.
    if (key.size() != kAesKeyLength || iv.size() != kAesBlockLength || length > INT32_MAX - kAesBlockLength) {
        return std::nullopt;
    }
    const CipherCtxPtr context(EVP_CIPHER_CTX_new());
    // One spare block is enough both ways. Encrypting 20 bytes writes 32 of the 36 available;
    // encrypting 16 also writes 32, since PKCS#7 adds a whole block to input that is already
    // aligned.
    SecretBytes output(length + kAesBlockLength);
    int written = 0;
    int finished = 0;
    if (!context) return std::nullopt;
    const bool ok = encrypt
                        ? EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                              EVP_EncryptUpdate(context.get(), output.mutableData(), &written, input,
                                                static_cast<int>(length)) == 1 &&
                              EVP_EncryptFinal_ex(context.get(), output.mutableData() + written, &finished) == 1
                        : EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                              EVP_DecryptUpdate(context.get(), output.mutableData(), &written, input,
                                                static_cast<int>(length)) == 1 &&
                              EVP_DecryptFinal_ex(context.get(), output.mutableData() + written, &finished) == 1;
    if (!ok) return std::nullopt;
    // Update and final each report their own share. Decrypting 32 bytes that hold a 20-byte value
    // gives 16 from the update and 4 from the final step, so 20 are kept and the rest is cleansed.
    output.truncate(static_cast<std::size_t>(written + finished));
    return output;
}

// Starts a method call to the service. On failure the message is null and status negative; callers
// append only while status is not negative, so one check after the last append covers this step
// too.
sdbus::Message newCall(sd_bus* bus, const char* path, const char* interface, const char* member, int& status) {
    sd_bus_message* raw = nullptr;
    status = sd_bus_message_new_method_call(bus, &raw, kService, path, interface, member);
    return sdbus::Message(status < 0 ? nullptr : raw);
}

// Sends the call and answers its reply; nothing, with the reason, when the call fails.
sdbus::Message call(sd_bus* bus, const sdbus::Message& message, const char* what,
                    SecretServiceSession::Failure& failure) {
    using Kind = SecretServiceSession::Failure::Kind;
    sdbus::ErrorHolder error;
    sd_bus_message* reply = nullptr;
    // A timeout of 0 means the connection's own, which connectedBus() sets to 5 seconds. The call
    // blocks until the answer, an error or that limit.
    const int status = sd_bus_call(bus, message.get(), 0, error.get(), &reply);
    if (status < 0) {
        failure.reason = sdbus::failure(what, status, *error);
        // Sorts the error by its D-Bus name, so that callers can act on the kind without reading
        // the text. Names not listed here, timeouts included, become failed.
        failure.kind = error.hasName("org.freedesktop.DBus.Error.NotSupported") ? Kind::unsupported
                       : error.hasName("org.freedesktop.Secret.Error.IsLocked") ? Kind::locked
                       : error.hasName("org.freedesktop.Secret.Error.NoSuchObject") ||
                               error.hasName("org.freedesktop.DBus.Error.UnknownObject")
                           ? Kind::wantsPrompt
                           : Kind::failed;
        return nullptr;
    }
    return sdbus::Message(reply);
}

// Writes the attributes as one a{ss} array at the message's current position. After an error the
// remaining pairs are skipped and the first negative status is returned; an empty map writes an
// empty array, which is still a valid argument.
int appendAttributes(sd_bus_message* message, const SecretServiceSession::Attributes& attributes) {
    int status = sd_bus_message_open_container(message, 'a', "{ss}");
    for (const auto& [name, value] : attributes) {
        if (status >= 0) status = sd_bus_message_append(message, "{ss}", name.c_str(), value.c_str());
    }
    return status < 0 ? status : sd_bus_message_close_container(message);
}

// Reads one array of paths and moves the message on past it, so search() can call it twice in a
// row. An empty array gives an empty list; nothing is returned only when the message does not hold
// such an array here.
std::optional<std::vector<std::string>> readPaths(sd_bus_message* message) {
    char** paths = nullptr;
    // Read as an array of strings: object paths are strings on the wire.
    if (sd_bus_message_read_strv(message, &paths) < 0) return std::nullopt;
    std::vector<std::string> read;
    for (char** path = paths; path && *path; ++path) {
        // sd-bus hands over both the strings and the array that holds them, so each string is
        // freed once copied and the array after the loop.
        read.emplace_back(*path);
        std::free(*path);
    }
    std::free(paths);
    return read;
}

// Reads one byte array. The data sd-bus points to belongs to the message, so it is copied out to
// outlast the reply. An empty result can be a valid empty array; only status tells that from a
// failure.
Bytes readBytes(sd_bus_message* message, int& status) {
    const void* data = nullptr;
    std::size_t size = 0;
    status = sd_bus_message_read_array(message, 'y', &data, &size);
    if (status < 0) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return Bytes(bytes, bytes + size);
}

}  // namespace secret_service_wire

namespace {

// How long a call waits for the service's answer. A service that answers at all does so in milliseconds (prompts
// are not asked for here); one that does not answer is reported soon, so that the user hears why, rather than after
// the bus's default 25 seconds.
constexpr std::uint64_t kSecretServiceCallTimeoutMicroseconds = 5'000'000;

// The process's connection to the session bus for the Secret Service, and the lock that one session at a time holds.
struct SharedConnection {
    // Held for a session's whole life, not per call, so the calls of two sessions never interleave
    // on the connection. A std::mutex must be unlocked by the thread that locked it, so a session
    // has to be destroyed on the thread that opened it.
    std::mutex mutex;
    sdbus::Bus bus;  // guarded by mutex
};

SharedConnection& sharedConnection() {
    // Never destroyed: a session may still close while the process exits.
    static auto* const connection = new SharedConnection;
    return *connection;
}

// A failure of this side: what could not be done, and the system's text for the status.
SecretServiceSession::Failure failedWith(const char* what, int status) {
    // sd-bus reports errors as negative errno values, hence the sign change before strerror.
    return {SecretServiceSession::Failure::Kind::failed, std::string(what) + ": " + std::strerror(-status)};
}

// The process's connection, opened again when the bus has closed it (the bus restarted, say); null, with the reason
// in failure, when the session bus cannot be reached. The caller holds the connection's lock.
sd_bus* connectedBus(SharedConnection& shared, SecretServiceSession::Failure& failure) {
    // sd_bus_is_open answers a negative value on error, so anything but a positive answer counts
    // as closed and leads to a new connection.
    if (!shared.bus || sd_bus_is_open(shared.bus.get()) <= 0) {
        shared.bus.reset();
        sd_bus* raw = nullptr;
        const int opened = sd_bus_open_user(&raw);
        if (opened < 0) {
            failure = failedWith("the session bus cannot be reached", opened);
            return nullptr;
        }
        shared.bus.reset(raw);
        (void)sd_bus_set_method_call_timeout(raw, kSecretServiceCallTimeoutMicroseconds);
    }
    return shared.bus.get();
}

// The process's connection, held for the caller's calls on it; nothing, with the reason in failure, when the session
// bus cannot be reached. It waits on the bus's daemon, so the caller says where it was asked.
struct HeldBus {
    // The lock travels with the pointer because connectedBus() may replace the bus whenever the
    // lock is free; bus is valid only while use is held.
    std::unique_lock<std::mutex> use;
    sd_bus* bus;
};
std::optional<HeldBus> heldBus(SecretServiceSession::Failure& failure, const SourceLocation& askedAt) {
    // Both checks come before the lock, since waiting for another thread's session can block as
    // long as the bus itself.
    assertBlockingAllowed(askedAt);
    assertOutsideWaitAllowed(askedAt);
    auto& shared = sharedConnection();
    std::unique_lock use(shared.mutex);
    sd_bus* const bus = connectedBus(shared, failure);
    if (!bus) return std::nullopt;
    return HeldBus{std::move(use), bus};
}

}  // namespace

SecretServiceSession::SecretServiceSession(std::unique_lock<std::mutex> use, sd_bus* bus)
    : use_(std::move(use)), bus_(bus) {}

// Nulling bus_ and emptying session_ makes the moved-from object's destructor return at once.
// Otherwise the local that open() returns from would close the session its caller has just
// received.
SecretServiceSession::SecretServiceSession(SecretServiceSession&& other) noexcept
    : use_(std::move(other.use_)),
      bus_(std::exchange(other.bus_, nullptr)),
      session_(std::exchange(other.session_, {})),
      key_(std::move(other.key_)) {}

// Members are destroyed after this body, so the lock in use_ is still held while Close is sent.
// The call waits for its answer, up to the connection's timeout, and a failure is dropped because
// nothing is left to do about it.
SecretServiceSession::~SecretServiceSession() {
    if (!bus_ || session_.empty()) return;
    // The connection stays open for the next session, so this one is closed here rather than with the connection.
    int status = 0;
    if (const auto message = secret_service_wire::newCall(bus_, session_.c_str(),
                                                          secret_service_wire::kSessionInterface, "Close", status)) {
        Failure ignored;
        (void)secret_service_wire::call(bus_, message, "Close", ignored);
    }
}

// Asks the bus daemon, not the service, whether the name has an owner. The question does not start
// the service, as a call addressed to it could, so false also covers a service that is installed
// but not running. Nothing is returned when the question itself fails.
std::optional<bool> SecretServiceSession::serviceOnBus(Failure& failure) {
    const auto held = heldBus(failure, SourceLocation::current());
    if (!held) return std::nullopt;
    sd_bus* const bus = held->bus;
    sdbus::ErrorHolder error;
    sd_bus_message* raw = nullptr;
    int status = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", error.get(), &raw, "s", secret_service_wire::kService);
    const sdbus::Message reply(status < 0 ? nullptr : raw);
    // sd-bus writes a D-Bus boolean as an int, so a bool here would be too small for it.
    int owned = 0;
    if (status >= 0) status = sd_bus_message_read(reply.get(), "b", &owned);
    if (status < 0) {
        failure = {Failure::Kind::failed, sdbus::failure("NameHasOwner", status, *error)};
        return std::nullopt;
    }
    return owned != 0;
}

std::optional<SecretServiceSession> SecretServiceSession::open(Failure& failure) {
    auto held = heldBus(failure, SourceLocation::current());
    if (!held) return std::nullopt;
    sd_bus* const bus = held->bus;
    auto exchange = secret_service_wire::KeyExchange::start();
    const auto ours = exchange ? exchange->publicValue() : Bytes{};
    // Covers both failures at once: no key pair, or a pair whose public value could not be read.
    if (ours.empty()) {
        failure = {Failure::Kind::failed, "no key for the session could be made"};
        return std::nullopt;
    }
    int status = 0;
    const auto message = secret_service_wire::newCall(bus, secret_service_wire::kServicePath,
                                                      secret_service_wire::kServiceInterface, "OpenSession", status);
    if (message) status = sd_bus_message_append(message.get(), "s", secret_service_wire::kAlgorithm);
    // The public value travels as a byte array inside a variant, because the method's input
    // argument has a type that depends on the algorithm. The answer carries the service's public
    // value the same way, followed by the session's path.
    if (status >= 0) status = sd_bus_message_open_container(message.get(), 'v', "ay");
    if (status >= 0) status = sd_bus_message_append_array(message.get(), 'y', ours.data(), ours.size());
    if (status >= 0) status = sd_bus_message_close_container(message.get());
    if (status < 0) {
        failure = failedWith("the session request cannot be made", status);
        return std::nullopt;
    }
    const auto reply = secret_service_wire::call(bus, message, "OpenSession", failure);
    if (!reply) return std::nullopt;
    Bytes theirs;
    const char* path = nullptr;
    status = sd_bus_message_enter_container(reply.get(), 'v', "ay");
    if (status >= 0) theirs = secret_service_wire::readBytes(reply.get(), status);
    if (status >= 0) status = sd_bus_message_exit_container(reply.get());
    if (status >= 0) status = sd_bus_message_read(reply.get(), "o", &path);
    if (status < 0 || !path) {
        failure = {Failure::Kind::failed, "the service's answer to OpenSession is not understood"};
        return std::nullopt;
    }
    // Built before the key is derived, so that the service's session already has an owner: if the
    // key is refused below, the destructor sends Close and releases the lock.
    SecretServiceSession session(std::move(held->use), bus);
    session.session_ = path;
    auto key = exchange->aesKey(theirs);
    if (!key) {
        failure = {Failure::Kind::failed, "the service's key for the session is refused"};
        return std::nullopt;
    }
    session.key_ = std::move(*key);
    return session;
}

std::optional<SecretServiceSession::Items> SecretServiceSession::search(const Attributes& attributes,
                                                                        Failure& failure) {
    int status = 0;
    const auto message = secret_service_wire::newCall(bus_, secret_service_wire::kServicePath,
                                                      secret_service_wire::kServiceInterface, "SearchItems", status);
    if (message) status = secret_service_wire::appendAttributes(message.get(), attributes);
    if (status < 0) {
        failure = failedWith("the search cannot be made", status);
        return std::nullopt;
    }
    const auto reply = secret_service_wire::call(bus_, message, "SearchItems", failure);
    if (!reply) return std::nullopt;
    // The answer is two arrays in a fixed order, unlocked items first and locked ones second.
    // Swapping these reads would still parse and would mislabel every item.
    auto unlocked = secret_service_wire::readPaths(reply.get());
    auto locked = unlocked ? secret_service_wire::readPaths(reply.get()) : std::nullopt;
    if (!locked) {
        failure = {Failure::Kind::failed, "the service's answer to SearchItems is not understood"};
        return std::nullopt;
    }
    return Items{std::move(*unlocked), std::move(*locked)};
}

std::optional<SecretBytes> SecretServiceSession::secret(const std::string& item, Failure& failure) {
    int status = 0;
    const auto message =
        secret_service_wire::newCall(bus_, item.c_str(), secret_service_wire::kItemInterface, "GetSecret", status);
    // The service encrypts the secret for the session named here, so this must be the session
    // whose key is in key_.
    if (message) status = sd_bus_message_append(message.get(), "o", session_.c_str());
    if (status < 0) {
        failure = failedWith("the secret cannot be asked for", status);
        return std::nullopt;
    }
    const auto reply = secret_service_wire::call(bus_, message, "GetSecret", failure);
    if (!reply) return std::nullopt;
    const char* session = nullptr;
    Bytes iv;
    Bytes encrypted;
    // A secret is a struct of session path, parameters (here the initialization vector), encrypted
    // value and content type. Reading stops before the content type, which is not used.
    status = sd_bus_message_enter_container(reply.get(), 'r', "oayays");
    if (status >= 0) status = sd_bus_message_read(reply.get(), "o", &session);
    if (status >= 0) iv = secret_service_wire::readBytes(reply.get(), status);
    if (status >= 0) encrypted = secret_service_wire::readBytes(reply.get(), status);
    // A secret made for another session would be encrypted under another key, so the path must
    // match ours. The pointer refers to memory inside the reply and is used only while the reply
    // lives.
    if (status < 0 || !session || session_ != session) {
        failure = {Failure::Kind::failed, "the service's answer to GetSecret is not understood"};
        return std::nullopt;
    }
    auto value = secret_service_wire::aesCbc(false, key_, iv, encrypted.data(), encrypted.size());
    if (!value) failure = {Failure::Kind::failed, "the secret does not decrypt under the session's key"};
    return value;
}

bool SecretServiceSession::createItem(const std::string& collection, const std::string& label,
                                      const Attributes& attributes, const SecretBytes& value,
                                      const std::string& contentType, Failure& failure) {
    // A fresh vector for each value: with one reused under the session's key, values that begin
    // alike would also begin alike when encrypted.
    const Bytes iv = randomBytes(secret_service_wire::kAesBlockLength);
    const auto encrypted = secret_service_wire::aesCbc(true, key_, iv, value.data(), value.size());
    if (!encrypted || iv.size() != secret_service_wire::kAesBlockLength) {
        failure = {Failure::Kind::failed, "the secret cannot be encrypted for the session"};
        return false;
    }
    int status = 0;
    const auto message = secret_service_wire::newCall(bus_, collection.c_str(),
                                                      secret_service_wire::kCollectionInterface, "CreateItem", status);
    if (message) status = sd_bus_message_open_container(message.get(), 'a', "{sv}");
    if (status >= 0) {
        status = sd_bus_message_append(message.get(), "{sv}", "org.freedesktop.Secret.Item.Label", "s", label.c_str());
    }
    // The attributes are a map of any length inside a variant, which one append with a fixed
    // argument list cannot express. The dictionary entry is therefore opened by hand, and the
    // three closes after it end the variant, the entry and the property array, in that order.
    if (status >= 0) status = sd_bus_message_open_container(message.get(), 'e', "sv");
    if (status >= 0) status = sd_bus_message_append(message.get(), "s", "org.freedesktop.Secret.Item.Attributes");
    if (status >= 0) status = sd_bus_message_open_container(message.get(), 'v', "a{ss}");
    if (status >= 0) status = secret_service_wire::appendAttributes(message.get(), attributes);
    if (status >= 0) status = sd_bus_message_close_container(message.get());
    if (status >= 0) status = sd_bus_message_close_container(message.get());
    if (status >= 0) status = sd_bus_message_close_container(message.get());
    // The same struct that secret() reads, in the same field order: session path, vector,
    // encrypted value, content type.
    if (status >= 0) status = sd_bus_message_open_container(message.get(), 'r', "oayays");
    if (status >= 0) status = sd_bus_message_append(message.get(), "o", session_.c_str());
    if (status >= 0) status = sd_bus_message_append_array(message.get(), 'y', iv.data(), iv.size());
    if (status >= 0) status = sd_bus_message_append_array(message.get(), 'y', encrypted->data(), encrypted->size());
    if (status >= 0) status = sd_bus_message_append(message.get(), "s", contentType.c_str());
    if (status >= 0) status = sd_bus_message_close_container(message.get());
    if (status >= 0) status = sd_bus_message_append(message.get(), "b", 1);  // replace an item with these attributes
    if (status < 0) {
        failure = failedWith("the item cannot be described", status);
        return false;
    }
    const auto reply = secret_service_wire::call(bus_, message, "CreateItem", failure);
    if (!reply) return false;
    const char* item = nullptr;
    const char* prompt = nullptr;
    if (sd_bus_message_read(reply.get(), "oo", &item, &prompt) < 0 || !item || !prompt) {
        failure = {Failure::Kind::failed, "the service's answer to CreateItem is not understood"};
        return false;
    }
    // Success needs a real item and no prompt. A prompt of "/" with an item path is stored; any
    // other prompt, or "/" as the item, means the service has not finished the request.
    if (std::string_view(prompt) != secret_service_wire::kNoPrompt ||
        std::string_view(item) == secret_service_wire::kNoPrompt) {
        // The service wants the user first; the prompt it made is left unanswered, and nothing is stored.
        failure = {Failure::Kind::wantsPrompt, "the service would prompt first"};
        return false;
    }
    return true;
}

}  // namespace platform
