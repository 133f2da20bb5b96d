/*
 * Verifies the person at the machine through a replaceable provider and reports failures as errors
 * of kLAErrorDomain. One provider slot serves the process; a context picks its provider when it is
 * made and keeps it. An evaluation checks invalidation, then the reuse window, then whether the
 * provider can verify, then whether asking is allowed, and only then asks. The asynchronous form
 * runs the blocking one on its own queue. Each context guards its settings with a mutex that is
 * released before the provider is called.
 */
#include "Platform/LocalAuthentication.h"

#include <algorithm>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"
#include "Platform/NeverDestroyed.h"

namespace platform {

namespace {

std::string laErrorText(std::int64_t code) {
    switch (code) {
        case LAErrorAuthenticationFailed:
            return "Authentication was not successful because the user failed to provide valid credentials.";
        case LAErrorUserCancel:
            return "Authentication was canceled by the user.";
        case LAErrorUserFallback:
            return "Authentication was canceled because the user tapped the fallback button.";
        case LAErrorSystemCancel:
            return "Authentication was canceled by the system.";
        case LAErrorPasscodeNotSet:
            return "Authentication could not start because the passcode is not set on the device.";
        case LAErrorBiometryNotAvailable:
            return "Biometry is not available on this device.";
        case LAErrorBiometryNotEnrolled:
            return "Authentication could not start because the user has not enrolled in biometric authentication.";
        case LAErrorBiometryLockout:
            return "Authentication was not successful because there were too many failed biometry attempts and "
                   "biometry is now locked.";
        case LAErrorAppCancel:
            return "Authentication was canceled by application.";
        case LAErrorInvalidContext:
            return "The context was previously invalidated.";
        case LAErrorBiometryNotPaired:
            return "The device supports biometry only using a removable accessory, but no accessory is paired.";
        case LAErrorBiometryDisconnected:
            return "The device supports biometry only using a removable accessory, but the paired accessory isn\u2019t "
                   "connected.";
        case LAErrorNotInteractive:
            return "Authentication failed because it would require showing UI which has been forbidden by using "
                   "interactionNotAllowed property.";
        default:
            return "Authentication failed.";
    }
}

std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Where evaluatePolicy asks the user: a prompt waits on the user and on fprintd or polkit for as long as they take,
// so its threads are its own. Two, so that a second evaluation (one within its reuse window, or of an invalidated
// context, answers at once) need not wait for a prompt that is up.
const std::shared_ptr<DispatchQueue>& userPresenceQueue() {
    static const auto& queue = neverDestroyed(DispatchQueue::createWithOwnThreads("platform.user-presence", 2));
    return queue;
}

// Gives the shared slot itself, so callers hold providerMutex() while they read or replace it.
std::shared_ptr<UserPresenceProvider>& providerSlot() {
    static auto& provider = platform::neverDestroyed(std::shared_ptr<UserPresenceProvider>(std::make_shared<NoUserPresenceProvider>()));
    return provider;
}

}  // namespace

Error makeLAError(std::int64_t code) {
    return Error(kLAErrorDomain, code, laErrorText(code));
}

std::optional<Error> NoUserPresenceProvider::canEvaluate(LAPolicy) const {
    return makeLAError(LAErrorBiometryNotAvailable);
}

std::optional<Error> NoUserPresenceProvider::evaluate(LAPolicy, const std::string&) {
    return makeLAError(LAErrorBiometryNotAvailable);
}

std::shared_ptr<UserPresenceProvider> userPresenceProvider() {
    std::lock_guard lock(providerMutex());
    return providerSlot();
}

void setUserPresenceProvider(std::shared_ptr<UserPresenceProvider> provider) {
    // The slot never holds null, so a context can call the provider it took from here without a
    // check.
    if (!provider) provider = std::make_shared<NoUserPresenceProvider>();
    std::lock_guard lock(providerMutex());
    providerSlot() = std::move(provider);
}

// The old provider is read before the body installs the new one. Nested objects must end in
// reverse order: an outer A and an inner B put back A's provider, then the first one.
ScopedUserPresenceProvider::ScopedUserPresenceProvider(std::shared_ptr<UserPresenceProvider> provider)
    : previous_(userPresenceProvider()) {
    setUserPresenceProvider(std::move(provider));
}

ScopedUserPresenceProvider::~ScopedUserPresenceProvider() {
    setUserPresenceProvider(std::move(previous_));
}

// A null provider means the process-wide one. The choice is final: a provider installed later does
// not reach this context.
LAContext::LAContext(std::shared_ptr<UserPresenceProvider> provider)
    : provider_(provider ? std::move(provider) : userPresenceProvider()) {}

bool LAContext::canEvaluatePolicy(LAPolicy policy, std::optional<Error>* error) const {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) {
            if (error) *error = makeLAError(LAErrorInvalidContext);
            return false;
        }
    }
    auto reason = provider_->canEvaluate(policy);
    // Written on success too, as no value, so an error left from an earlier call is cleared.
    if (error) *error = reason;
    return !reason.has_value();
}

void LAContext::evaluatePolicy(LAPolicy policy, const std::string& localizedReason, Reply reply) {
    // Keeps the context alive until the reply has run. It needs a context owned by a shared_ptr;
    // shared_from_this() throws std::bad_weak_ptr otherwise.
    auto self = shared_from_this();
    userPresenceQueue()->async([self, policy, localizedReason, reply = std::move(reply)] {
        auto error = self->evaluatePolicyAndWait(policy, localizedReason);
        // A moved-from optional still counts as holding a value, so the success flag is right
        // whichever argument is built first.
        reply(!error.has_value(), std::move(error));
    });
}

std::optional<Error> LAContext::evaluatePolicyAndWait(LAPolicy policy, const std::string& localizedReason) {
    // May put a prompt in front of the user and wait for the answer.
    assertBlockingAllowed();
    assertOutsideWaitAllowed();
    std::string reason = localizedReason;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return makeLAError(LAErrorInvalidContext);
        // With a duration of 10, a success at second 100 answers an evaluation at 107 without a
        // prompt, and one at 111 asks again. Reuse does not move the recorded time, so the window
        // is not extended. It comes before the interaction rule, so a context that may not ask can
        // still succeed here.
        if (lastBiometricSuccess_ && reuseDuration_ > 0 &&
            std::chrono::steady_clock::now() - *lastBiometricSuccess_ <=
                std::chrono::duration<double>(reuseDuration_)) {
            return std::nullopt;
        }
        if (reason.empty() && localizedReason_) reason = *localizedReason_;
    }
    const auto& provider = provider_;
    // A machine that cannot verify at all says so before the interaction rule applies, so that a lock-out
    // or a missing reader is reported as such even to a context that may not ask the user.
    if (auto unavailable = provider->canEvaluate(policy)) return unavailable;
    // Locks mutex_ itself, so it must not be called with the lock above still held.
    if (interactionNotAllowed()) return makeLAError(LAErrorNotInteractive);
    // No lock is held while the user is asked; invalidate() can therefore run meanwhile and raise
    // the flag the provider was handed.
    auto outcome = provider->evaluateUntilCancelled(policy, reason, invalidatedWhileAsking_);
    if (!outcome) {
        std::lock_guard lock(mutex_);
        // Taken after the answer, so time spent at the prompt does not use up the window.
        lastBiometricSuccess_ = std::chrono::steady_clock::now();
    }
    return outcome;
}

LABiometryType LAContext::biometryType() const {
    return provider_->biometryType();
}

std::optional<Bytes> LAContext::biometryDomainState() const {
    return provider_->biometryDomainState();
}

bool LAContext::interactionNotAllowed() const {
    std::lock_guard lock(mutex_);
    return interactionNotAllowed_;
}

void LAContext::setInteractionNotAllowed(bool value) {
    std::lock_guard lock(mutex_);
    interactionNotAllowed_ = value;
}

double LAContext::touchIDAuthenticationAllowableReuseDuration() const {
    std::lock_guard lock(mutex_);
    return reuseDuration_;
}

void LAContext::setTouchIDAuthenticationAllowableReuseDuration(double seconds) {
    std::lock_guard lock(mutex_);
    // 500 becomes 300 and -5 becomes 0, which turns reuse off. The value is read at each
    // evaluation, so a change also counts for an earlier success.
    reuseDuration_ = std::clamp(seconds, 0.0, LATouchIDAuthenticationMaximumAllowableReuseDuration);
}

std::optional<std::string> LAContext::localizedReason() const {
    std::lock_guard lock(mutex_);
    return localizedReason_;
}

void LAContext::setLocalizedReason(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    localizedReason_ = std::move(value);
}

std::optional<std::string> LAContext::localizedCancelTitle() const {
    std::lock_guard lock(mutex_);
    return localizedCancelTitle_;
}

void LAContext::setLocalizedCancelTitle(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    localizedCancelTitle_ = std::move(value);
}

std::optional<std::string> LAContext::localizedFallbackTitle() const {
    std::lock_guard lock(mutex_);
    return localizedFallbackTitle_;
}

void LAContext::setLocalizedFallbackTitle(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    localizedFallbackTitle_ = std::move(value);
}

// No value clears the password and still answers true; false means another type or an invalidated
// context, and leaves the password as it was.
bool LAContext::setCredential(std::optional<Bytes> credential, LACredentialType type) {
    if (type != LACredentialType::applicationPassword) return false;
    std::lock_guard lock(mutex_);
    if (invalidated_) return false;
    applicationPassword_ = std::move(credential);
    return true;
}

bool LAContext::isCredentialSet(LACredentialType type) const {
    std::lock_guard lock(mutex_);
    return type == LACredentialType::applicationPassword && applicationPassword_.has_value();
}

std::optional<Bytes> LAContext::applicationPasswordCredential() const {
    std::lock_guard lock(mutex_);
    return applicationPassword_;
}

void LAContext::invalidate() {
    // Two flags: this atomic one can be watched by a prompt in progress without the mutex, while
    // invalidated_ turns away later evaluations. Neither is ever lowered, so an invalidated
    // context stays so.
    invalidatedWhileAsking_ = true;
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    applicationPassword_.reset();
    lastBiometricSuccess_.reset();
}

}  // namespace platform
