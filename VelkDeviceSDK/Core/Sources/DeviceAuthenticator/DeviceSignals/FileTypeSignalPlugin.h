#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginProtocol.h"

namespace velk::sdk {

// Reads the signal file that an integration writes and hands on its content in Base64, unparsed.
class FileTypeSignalPlugin : public _SignalPluginProtocol {
public:
    // Signal files larger than this are refused.
    static constexpr std::size_t kMaximumSignalSize = 1024 * 1024;

    // Location and format come from the configuration's typeData ("location", "format"; empty when absent).
    // The clock (null: the system's) stamps each signal.
    explicit FileTypeSignalPlugin(_SignalPluginConfig config, std::shared_ptr<const platform::Clock> clock = nullptr);

    const _SignalPluginConfig& config() const override { return config_; }
    const _DeviceChallengeTokenConfiguration& configuration() const { return configuration_; }
    const std::string& location() const { return location_; }
    const std::string& format() const { return format_; }

    // Whether something (a directory too) exists at the location.
    bool canCollect() const override;
    // The file's content as a signal record. Only a regular file of UTF-8 text up to kMaximumSignalSize is read,
    // and opening never waits (a FIFO or device at the location is refused at once); anything else gives an
    // error record holding the Base64 of 'genericError("Signal collection failed")'.
    _IntegrationData collectSignal() const override;

private:
    _SignalPluginConfig config_;
    std::string location_;
    std::string format_;
    _DeviceChallengeTokenConfiguration configuration_;
    std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace velk::sdk
