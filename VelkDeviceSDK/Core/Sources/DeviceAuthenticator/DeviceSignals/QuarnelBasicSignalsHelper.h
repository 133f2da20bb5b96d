#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/BasicSignalsHelper.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

enum class QuarnelScreenLockValue { none, passcode, biometric };
enum class QuarnelDiskEncryptionValue { none, full, allInternal, systemVolume };

// Quick answers about the device for the application's health screen and device attributes.
class QuarnelBasicSignalsHelperProtocol {
public:
    virtual ~QuarnelBasicSignalsHelperProtocol() = default;

    // Each property probes the system again on every read.
    // none also when nothing can tell.
    virtual QuarnelScreenLockValue screenLockType() const = 0;
    virtual bool secureHardwarePresent() const = 0;
    virtual std::optional<std::string> osVersion() const = 0;
    // The hardware maker as the firmware names it.
    virtual std::optional<std::string> manufacturer() const = 0;
    // The processor architecture ("x86_64"), not the hardware model.
    virtual std::string model() const = 0;
    virtual std::optional<std::string> teamIdentifier() const = 0;
    // Never full; no value when undecided.
    virtual std::optional<QuarnelDiskEncryptionValue> diskEncryptionType() const = 0;
    // The user's name for the machine, else its host name; no fallback text.
    virtual std::optional<std::string> displayName() const = 0;
};

class QuarnelBasicSignalsHelper : public QuarnelBasicSignalsHelperProtocol {
public:
    // The default helper reads this machine.
    explicit QuarnelBasicSignalsHelper(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                       std::shared_ptr<BasicSignalsHelper> signalsHelper = nullptr);

    QuarnelScreenLockValue screenLockType() const override;
    bool secureHardwarePresent() const override;
    std::optional<std::string> osVersion() const override;
    std::optional<std::string> manufacturer() const override;
    std::string model() const override;
    std::optional<std::string> teamIdentifier() const override;
    std::optional<QuarnelDiskEncryptionValue> diskEncryptionType() const override;
    std::optional<std::string> displayName() const override;

    const std::shared_ptr<BasicSignalsHelper>& signalsHelper() const { return signalsHelper_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    std::shared_ptr<BasicSignalsHelper> signalsHelper_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
