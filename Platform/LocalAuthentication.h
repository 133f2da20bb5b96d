#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Error.h"

// User presence: whether the person at the machine can be (and is) verified before a protected secret
// or key is used. LAContext is what callers hold; the answers come from the process-wide
// UserPresenceProvider (fingerprint reader, device-owner authentication, or a scripted provider in tests).
namespace platform {

inline constexpr const char* kLAErrorDomain = "com.apple.LocalAuthentication";

// Error codes of kLAErrorDomain.
enum LAError : std::int64_t {
    LAErrorAuthenticationFailed = -1,
    LAErrorUserCancel = -2,
    LAErrorUserFallback = -3,
    LAErrorSystemCancel = -4,
    LAErrorPasscodeNotSet = -5,
    LAErrorBiometryNotAvailable = -6,
    LAErrorBiometryNotEnrolled = -7,
    LAErrorBiometryLockout = -8,
    LAErrorAppCancel = -9,
    LAErrorInvalidContext = -10,
    LAErrorBiometryNotPaired = -12,
    LAErrorBiometryDisconnected = -13,
    LAErrorNotInteractive = -1004,
};

// An error of kLAErrorDomain with the code's standard text.
Error makeLAError(std::int64_t code);

enum class LAPolicy : int {
    deviceOwnerAuthenticationWithBiometrics = 1,
    deviceOwnerAuthentication = 2,
};
inline constexpr LAPolicy LAPolicyDeviceOwnerAuthenticationWithBiometrics =
    LAPolicy::deviceOwnerAuthenticationWithBiometrics;
inline constexpr LAPolicy LAPolicyDeviceOwnerAuthentication = LAPolicy::deviceOwnerAuthentication;

enum class LABiometryType { none, touchID, faceID };

enum class LACredentialType : int { applicationPassword = 0 };

// The longest reuse window a context accepts, in seconds.
inline constexpr double LATouchIDAuthenticationMaximumAllowableReuseDuration = 300.0;

// Where user verification comes from. Implementations are thread-safe; evaluate() blocks while the user is
// asked and is never called on the main thread by this layer.
class UserPresenceProvider {
public:
    virtual ~UserPresenceProvider() = default;

    virtual LABiometryType biometryType() const = 0;
    // No value when the policy can be evaluated now; otherwise the kLAErrorDomain error saying why not.
    virtual std::optional<Error> canEvaluate(LAPolicy policy) const = 0;
    // Asks the user. No value on success; otherwise the kLAErrorDomain error (-1, -2, -4, -8, ...).
    virtual std::optional<Error> evaluate(LAPolicy policy, const std::string& localizedReason) = 0;
    // The same, for a context that may be invalidated while the user is asked: a provider that can take its
    // prompt down ends it once `cancelled` turns true and answers -2. By default the prompt runs to its end.
    virtual std::optional<Error> evaluateUntilCancelled(LAPolicy policy, const std::string& localizedReason,
                                                        const std::atomic<bool>& cancelled) {
        (void)cancelled;
        return evaluate(policy, localizedReason);
    }
    // What the enrolled biometry is now: a value that changes when a finger is enrolled or removed, so that a
    // secret bound to the fingers of its day can tell. No value when the provider cannot tell (the default).
    virtual std::optional<Bytes> biometryDomainState() const { return std::nullopt; }
};

// The provider of a machine that can verify nobody: every policy answers -6 (biometry not available).
class NoUserPresenceProvider : public UserPresenceProvider {
public:
    LABiometryType biometryType() const override { return LABiometryType::none; }
    std::optional<Error> canEvaluate(LAPolicy policy) const override;
    std::optional<Error> evaluate(LAPolicy policy, const std::string& localizedReason) override;
};

// The process-wide provider: a NoUserPresenceProvider until one is installed.
std::shared_ptr<UserPresenceProvider> userPresenceProvider();
void setUserPresenceProvider(std::shared_ptr<UserPresenceProvider> provider);

// Installs a provider for the lifetime of the object and restores the previous one (tests).
class ScopedUserPresenceProvider {
public:
    explicit ScopedUserPresenceProvider(std::shared_ptr<UserPresenceProvider> provider);
    ~ScopedUserPresenceProvider();
    ScopedUserPresenceProvider(const ScopedUserPresenceProvider&) = delete;
    ScopedUserPresenceProvider& operator=(const ScopedUserPresenceProvider&) = delete;

private:
    std::shared_ptr<UserPresenceProvider> previous_;
};

// An authentication context: settings for one line of user verification, and the credential and reuse
// window it carries. Attach it to a keychain query so that using the item (reading its secret, signing
// with its key) verifies the user through it. Thread-safe. Make with std::make_shared.
class LAContext : public std::enable_shared_from_this<LAContext> {
public:
    using Reply = std::function<void(bool success, std::optional<Error> error)>;

    // Verifies the user through provider: by default the process-wide one as it is when the context is made.
    explicit LAContext(std::shared_ptr<UserPresenceProvider> provider = userPresenceProvider());

    // Whether the policy can be evaluated now; the reason when it cannot goes to *error.
    bool canEvaluatePolicy(LAPolicy policy, std::optional<Error>* error = nullptr) const;
    // Asks the user on a background queue with threads of its own ("platform.user-presence"); reply runs there,
    // exactly once.
    void evaluatePolicy(LAPolicy policy, const std::string& localizedReason, Reply reply);
    // The same, blocking the calling thread (keychain and key use call this off the main thread, and off the shared
    // worker pool: see assertOutsideWaitAllowed).
    // Honours interactionNotAllowed (-1004), invalidate() (-10) and the reuse window.
    std::optional<Error> evaluatePolicyAndWait(LAPolicy policy, const std::string& localizedReason);

    LABiometryType biometryType() const;
    // The provider's UserPresenceProvider::biometryDomainState().
    std::optional<Bytes> biometryDomainState() const;

    bool interactionNotAllowed() const;
    void setInteractionNotAllowed(bool value);

    // A successful biometric verification is reused for this many seconds (0 to 300; values are clamped).
    double touchIDAuthenticationAllowableReuseDuration() const;
    void setTouchIDAuthenticationAllowableReuseDuration(double seconds);

    std::optional<std::string> localizedReason() const;
    void setLocalizedReason(std::optional<std::string> value);
    std::optional<std::string> localizedCancelTitle() const;
    void setLocalizedCancelTitle(std::optional<std::string> value);
    std::optional<std::string> localizedFallbackTitle() const;
    void setLocalizedFallbackTitle(std::optional<std::string> value);

    // Sets (or with no value clears) a credential; true on success.
    bool setCredential(std::optional<Bytes> credential, LACredentialType type);
    bool isCredentialSet(LACredentialType type) const;
    // The application password credential, for the keychain layer only.
    std::optional<Bytes> applicationPasswordCredential() const;

    // After this, every evaluation fails with -10 (invalid context), and one that is asking the user now ends
    // as the provider allows (see UserPresenceProvider::evaluateUntilCancelled).
    void invalidate();

private:
    const std::shared_ptr<UserPresenceProvider> provider_;
    std::atomic<bool> invalidatedWhileAsking_{false};
    mutable std::mutex mutex_;
    bool interactionNotAllowed_ = false;
    bool invalidated_ = false;
    double reuseDuration_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastBiometricSuccess_;
    std::optional<std::string> localizedReason_;
    std::optional<std::string> localizedCancelTitle_;
    std::optional<std::string> localizedFallbackTitle_;
    std::optional<Bytes> applicationPassword_;
};

}  // namespace platform
