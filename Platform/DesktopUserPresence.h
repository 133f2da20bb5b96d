#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Platform/LidState.h"
#include "Platform/LocalAuthentication.h"

// The user-presence provider of a Linux desktop: fingerprints through fprintd, the device owner through polkit,
// both on the system bus.
namespace platform {

// The biometric policy, through fprintd's default reader.
//  - canEvaluate: no reader (or no fprintd) -6; no enrolled finger -7; the lid closed -4 with the text the
//    clamshell check knows, "Touch ID is not available in closed clamshell mode.".
//  - evaluate: claims the reader for this user, verifies any enrolled finger and releases the reader: a match
//    is success, no match -1, a cancelled wait -2, a reader that went away -6.
class FprintdBiometrics {
public:
    static constexpr const char* kClosedLidDescription = "Touch ID is not available in closed clamshell mode.";

    explicit FprintdBiometrics(std::shared_ptr<const LidStateReader> lid);

    bool hasReader() const;
    std::optional<Error> canEvaluate() const;
    // A digest of the default reader's name and the names of this user's fingers enrolled on it; no value without
    // a reader, or when fprintd will not say. All fprintd tells of a finger is its name, so a finger enrolled
    // again under the same name leaves the digest as it was.
    std::optional<Bytes> domainState() const;
    std::optional<Error> evaluate(const std::atomic<bool>& cancelled) const;

private:
    std::shared_ptr<const LidStateReader> lid_;
};

// Device-owner authentication through polkit: CheckAuthorization of the action kDeviceOwnerAction (auth_self;
// its policy file is Authenticator/Resources/polkit) for this process, with interaction allowed, so polkit's
// agent asks the user. Authorized is success, dismissed -2 (also a cancelled wait), otherwise -1; no polkit -5.
class PolkitOwnerAuthentication {
public:
    static constexpr const char* kDeviceOwnerAction = "com.velk.macquarnel.device-owner";

    std::optional<Error> canEvaluate() const;
    std::optional<Error> evaluate(const std::atomic<bool>& cancelled) const;
};

// What the application installs at launch (setUserPresenceProvider).
class DesktopUserPresenceProvider : public UserPresenceProvider {
public:
    explicit DesktopUserPresenceProvider(
        std::shared_ptr<const LidStateReader> lid = std::make_shared<LogindLidStateReader>());

    // touchID while fprintd has a reader.
    LABiometryType biometryType() const override;
    // FprintdBiometrics::domainState().
    std::optional<Bytes> biometryDomainState() const override;
    std::optional<Error> canEvaluate(LAPolicy policy) const override;
    std::optional<Error> evaluate(LAPolicy policy, const std::string& localizedReason) override;
    std::optional<Error> evaluateUntilCancelled(LAPolicy policy, const std::string& localizedReason,
                                                const std::atomic<bool>& cancelled) override;

private:
    FprintdBiometrics fingerprints_;
    PolkitOwnerAuthentication owner_;
};

}  // namespace platform
