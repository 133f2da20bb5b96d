// libFuzzer target for the org's challenge token as it arrives from a browser page, a link or another
// application. Any input is answered without ending the process; a token that is accepted has every required
// claim, and its answer context can be built.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velk::sdk::VelkBindJWT;
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    try {
        const VelkBindJWT challenge(token, std::nullopt, true, {}, "velk-devicebind+jwt", 60, nullptr);
        if (challenge.rawChallenge() != token || challenge.verificationURL().string().empty()) std::abort();
        const auto context = challenge.responseContext(velk::sdk::VelkUserConsentValue::approved,
                                                       platform::HttpHeaders{{"Origin", "https://a.example"}});
        if (context.size() != 3) std::abort();
        (void)VelkBindJWT::integrationNames(challenge.requestedSignalIntegrations());
    } catch (const velk::sdk::SecurityError&) {
        // Rejected input is the expected answer to most tokens.
    }
    return 0;
}
