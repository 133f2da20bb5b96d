/*
 * Assembles the User-Agent text from the application's identity, a product token and facts about
 * the running system. userAgentString() gathers the pieces afresh on each call and leaves the
 * formatting to compose(), which depends on its arguments alone. Subclasses change the product
 * token by overriding sdkToken(), and the static functions at the end do so through a temporary
 * DeviceSDKUserAgent.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"

#include <sys/utsname.h>

#include "Platform/AppMetadata.h"
#include "Platform/ProcessInfo.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Constants.h"

namespace velk::sdk {

namespace {

// The running system's version in the form of a desktop version text: "Version 12.8.0 (Build <kernel
// release>)", with "unknown" where the distribution names no version.
std::string operatingSystemVersionString() {
    const auto version = platform::ProcessInfo::operatingSystemVersion();
    utsname name{};
    // When uname() fails the release stays empty and the text ends in "(Build )".
    const std::string release = ::uname(&name) == 0 ? name.release : "";
    return "Version " + (version ? version->string() : std::string("unknown")) + " (Build " + release + ")";
}

}  // namespace

// With team "T1", bundle "app", version "2.0", token "SDK/1", system text "X" and machine "arm64"
// this gives "T1.app/2.0 SDK/1 macOS/X) Apple/arm64"; with an empty team it starts at "app/2.0".
std::string UserAgent::compose(const Pieces& pieces) {
    std::string product;
    if (!pieces.teamIdentifier.empty()) product = pieces.teamIdentifier + ".";
    product += pieces.bundleIdentifier + "/" + pieces.shortVersion;
    const std::string system = "macOS/" + pieces.operatingSystemVersionString + ")";
    const std::string machine = "Apple/" + pieces.machine;
    return product + " " + pieces.sdkToken + " " + system + " " + machine;
}

std::string UserAgent::userAgentString() const {
    // sdkToken() is a virtual call, so a subclass's token lands here without overriding this
    // method.
    return compose(Pieces{platform::AppMetadata::teamIdentifier(), platform::AppMetadata::bundleIdentifier(),
                          platform::AppMetadata::shortVersion(), sdkToken(), operatingSystemVersionString(),
                          platform::ProcessInfo::machineHardwareName()});
}

std::string UserAgent::userAgentString(std::string_view appending) const {
    std::string userAgent = userAgentString();
    // The check keeps an empty suffix from leaving a trailing blank.
    if (!appending.empty()) userAgent.append(" ").append(appending);
    return userAgent;
}

std::string UserAgent::sdkToken() const {
    return "DeviceAuthenticator/0.0.1";
}

std::string DeviceSDKUserAgent::sdkToken() const {
    return std::string(Constants::sdkName) + "/" + Constants::sdkVersion;
}

std::string VelkDeviceUserAgent::sdkUserAgent() {
    return DeviceSDKUserAgent().userAgentString();
}

std::string VelkDeviceUserAgent::sdkUserAgent(std::string_view appending) {
    return DeviceSDKUserAgent().userAgentString(appending);
}

}  // namespace velk::sdk
