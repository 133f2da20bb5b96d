/*
 * Supplies the User-Agent text, either the override kept here under a lock or one composed from
 * the system's data at each call.
 */
#include "OidcClient/Client/VelkUserAgent.h"

#include <mutex>

#include "Platform/ProcessInfo.h"

namespace velk::oidc {

namespace {

std::mutex overrideMutex;
std::string overrideValue;  // guarded by overrideMutex; empty: none

}  // namespace

void VelkUserAgent::setUserAgentValue(const std::optional<std::string>& value) {
    std::lock_guard hold(overrideMutex);
    overrideValue = value.value_or("");
}

std::string VelkUserAgent::userAgentHeaderValue() {
    {
        // The inner block releases the lock before the system is queried.
        std::lock_guard hold(overrideMutex);
        if (!overrideValue.empty()) return overrideValue;
    }
    // An unreadable system version falls back to a default-constructed one, so a header is still
    // produced.
    const auto version = platform::ProcessInfo::operatingSystemVersion().value_or(platform::OperatingSystemVersion{});
    return "velk-oidc-ios/" + userAgentVersion() + " iOS/" + version.string() + " Device/" +
           platform::ProcessInfo::machineHardwareName();
}

}  // namespace velk::oidc
