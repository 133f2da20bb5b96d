// libFuzzer target for the device profile an org sends back in its enrollment answer. Any input is answered
// without ending the process, and a profile that decodes writes JSON that decodes to the same profile.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velk::sdk::DeviceSignalsModel;
    const auto document = platform::json::tryParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    try {
        const auto profile = DeviceSignalsModel::fromJson(*document);
        const auto again = DeviceSignalsModel::fromJson(nlohmann::json::parse(profile.toJson().dump()));
        if (!(again == profile)) std::abort();
    } catch (const platform::json::DecodingError&) {
        // Rejected input is the expected answer to most documents.
    }
    return 0;
}
