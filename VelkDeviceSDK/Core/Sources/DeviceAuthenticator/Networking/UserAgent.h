#pragma once

#include <string>
#include <string_view>

namespace velk::sdk {

// Something that can tell the User-Agent text the SDK's clients send.
class UserAgentProtocol {
public:
    virtual ~UserAgentProtocol() = default;
    virtual std::string userAgentString() const = 0;
    // The User-Agent followed by one blank and the suffix; unchanged for an empty suffix.
    virtual std::string userAgentString(std::string_view appending) const = 0;
};

// The User-Agent of the SDK's requests, in four pieces joined by single blanks:
//   "<team id>.<bundle id>/<short version>"  the application (the team id and its "." only when there is one)
//   "<product token>"                        sdkToken() of the class in use
//   "macOS/<OS version text>)"               the running system's version text; the org knows the desktop
//                                            client by this token, so it stays, and the closing parenthesis
//                                            is part of the value the org expects
//   "Apple/<machine>"                        the hardware architecture from uname(2), under the token the
//                                            org expects
class UserAgent : public UserAgentProtocol {
public:
    // The values a User-Agent is made of.
    struct Pieces {
        std::string teamIdentifier;
        std::string bundleIdentifier;
        std::string shortVersion;
        std::string sdkToken;
        std::string operatingSystemVersionString;
        std::string machine;
    };

    // The User-Agent text for the given pieces.
    static std::string compose(const Pieces& pieces);

    // This build's identity, this machine's system, and sdkToken().
    std::string userAgentString() const override;
    std::string userAgentString(std::string_view appending) const override;

    // "DeviceAuthenticator/0.0.1".
    virtual std::string sdkToken() const;
};

// The User-Agent of the device SDK: product token "VelkDeviceSDK/0.0.1".
class DeviceSDKUserAgent : public UserAgent {
public:
    std::string sdkToken() const override;
};

// The application's way to the SDK's User-Agent (that of DeviceSDKUserAgent).
class VelkDeviceUserAgent : public UserAgentProtocol {
public:
    static std::string sdkUserAgent();
    static std::string sdkUserAgent(std::string_view appending);

    std::string userAgentString() const override { return sdkUserAgent(); }
    std::string userAgentString(std::string_view appending) const override { return sdkUserAgent(appending); }
};

}  // namespace velk::sdk
