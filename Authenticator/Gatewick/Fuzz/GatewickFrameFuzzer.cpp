// libFuzzer target for what a browser writes to Gatewick's standard input: a stream of frames, each decoded as a
// request. Any input ends in frames, declines or a stop, never a crash; every frame read back through the
// writer's encoding is the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "Authenticator/Gatewick/HostRequest.h"
#include "Authenticator/Gatewick/NativeMessaging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    quarnel::FrameDecoder decoder(stream);
    for (;;) {
        auto next = decoder.next();
        if (std::holds_alternative<quarnel::InputEnd>(next)) break;
        const auto& text = std::get<quarnel::FrameText>(next).text;
        if (text.size() > quarnel::kMaximumFrameSize) std::abort();
        const auto again = quarnel::encodeFrame(text);
        quarnel::FrameDecoder echo(again);
        auto echoed = echo.next();
        if (!std::holds_alternative<quarnel::FrameText>(echoed) || std::get<quarnel::FrameText>(echoed).text != text) {
            std::abort();
        }
        const auto decoded = quarnel::decodeHostRequest(text);
        if (decoded) {
            (void)quarnel::answers::decline(decoded.value().id).dump();
        } else {
            (void)quarnel::answers::decline(decoded.error().id).dump();
        }
    }
    return 0;
}
