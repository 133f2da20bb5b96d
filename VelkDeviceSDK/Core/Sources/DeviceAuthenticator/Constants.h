#pragma once

namespace velk::sdk {

// The SDK's name and version.
struct Constants {
    static constexpr const char* sdkName = "VelkDeviceSDK";
    static constexpr const char* sdkVersion = "0.0.1";
};

}  // namespace velk::sdk
