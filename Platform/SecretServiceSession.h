#pragma once

// A client of the Secret Service (org.freedesktop.secrets) on the session bus, over sd-bus, for the keychain's
// master key. Not for use outside the platform library.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SdBus.h"
#include "Platform/SecretBytes.h"

namespace platform {

// A session with the Secret Service that encrypts the secrets it carries
// (dh-ietf1024-sha256-aes128-cbc-pkcs7: a Diffie-Hellman exchange in the 1024-bit MODP group, HKDF-SHA256 to an
// AES-128 key, each secret AES-CBC encrypted with PKCS#7 padding under an IV of its own), as libsecret opens it.
// It does what needs no prompt: finding items, reading an unlocked item's secret and adding an item to an unlocked
// collection. Where the service would prompt the user, the call fails and says so, and the caller turns to a client
// that can prompt. Every call waits on the bus and the service, so never on the main queue.
//
// Sessions go over one connection to the session bus, opened by the first and kept for the process, and one at a
// time (a session holds the connection until it closes): the service keeps state for each connection it sees, and
// a process that connects and lets go again and again soon has it fail (gnome-keyring-daemon ends), as libsecret's
// one connection per process never does.
class SecretServiceSession {
public:
    using Attributes = std::map<std::string, std::string>;

    // Why a call did not succeed.
    struct Failure {
        enum class Kind : std::uint8_t {
            failed,       // the bus or the service failed, or did not answer in time
            unsupported,  // the service opens no encrypted session (it answered NotSupported)
            locked,       // the service answered IsLocked
            wantsPrompt,  // the service would prompt first: it answered with a prompt, or has no such collection
        };
        Kind kind = Kind::failed;
        std::string reason;
    };

    // The items a search found, by object path.
    struct Items {
        std::vector<std::string> unlocked;
        std::vector<std::string> locked;
    };

    // Nothing, with the reason in failure, when the bus cannot be reached or the service opens no encrypted session.
    static std::optional<SecretServiceSession> open(Failure& failure);
    // Whether a Secret Service owns its name on the session bus now; nothing, with the reason in failure, when the
    // bus cannot be asked. Not while a session is open in this thread (it holds the connection).
    static std::optional<bool> serviceOnBus(Failure& failure);

    SecretServiceSession(SecretServiceSession&& other) noexcept;
    SecretServiceSession& operator=(SecretServiceSession&&) = delete;
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;
    ~SecretServiceSession();  // closes the session; the connection stays for the next

    // The items whose attributes include all of these.
    std::optional<Items> search(const Attributes& attributes, Failure& failure);
    // An unlocked item's secret.
    std::optional<SecretBytes> secret(const std::string& item, Failure& failure);
    // Adds an item to the collection (an object path, an alias's included), replacing one with the same attributes.
    // False when the item is not stored: the service failed, is locked, or would prompt first (no such collection, or
    // a prompt in its answer).
    bool createItem(const std::string& collection, const std::string& label, const Attributes& attributes,
                    const SecretBytes& value, const std::string& contentType, Failure& failure);

private:
    SecretServiceSession(std::unique_lock<std::mutex> use, sd_bus* bus);

    std::unique_lock<std::mutex> use_;  // the process's connection, held for this session
    sd_bus* bus_ = nullptr;
    std::string session_;  // the session's object path; empty once moved from
    SecretBytes key_;      // the session's AES-128 key
};

}  // namespace platform
