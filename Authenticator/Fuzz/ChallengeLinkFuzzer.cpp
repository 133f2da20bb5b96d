// libFuzzer target for the links the desktop hands the application: any text yields a challenge and login hint,
// or none, without ending the process.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Authenticator/Manager/AuthenticationManager.h"

namespace {

class SilentLogger : public velk::logger::VelkLoggerProtocol {
public:
    void log(const velk::logger::VelkLoggerLogLevel&, const std::string&, const std::optional<std::string>&,
             const std::optional<velk::logger::LogProperties>&, const std::string&, std::int64_t,
             const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto manager = [] {
        const auto log = std::make_shared<SilentLogger>();
        quarnel::AuthenticationManager::Shared shared{};
        shared.log = log;
        shared.identitySteps.log = log;
        return std::make_shared<quarnel::AuthenticationManager>(nullptr, nullptr, nullptr, nullptr, std::move(shared));
    }();
    const auto link = manager->parseAppleEvent(std::string_view(reinterpret_cast<const char*>(data), size));
    if (link.challengeRequest && link.challengeRequest->empty()) __builtin_trap();
    if (link.loginHint && link.loginHint->empty()) __builtin_trap();
    return 0;
}
