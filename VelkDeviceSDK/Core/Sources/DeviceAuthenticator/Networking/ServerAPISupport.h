#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkLogger/VelkLoggerProtocol.h"

// Helpers that the server APIs share: log lines that name the operation, URLs fit for a log, and the rule
// for where a credential may go.
namespace velk::sdk::server_api_support {

// A URL as logs show it: scheme, host and path only. A query can carry a signed challenge answer or a
// state handle, and user information a password, so neither is ever logged.
std::string loggableURL(const platform::Url& url);

// Text from outside (an org's identifiers, a decoder's message) made safe for one log line: CR, LF and the
// other control characters are written as escapes.
std::string escapedForLog(std::string_view text);

// Whether a request to the URL may carry a credential: https, or http to a loopback host (where tests run).
bool mayCarryCredential(const platform::Url& url);

// The error of a request that would have sent a credential to a URL that may not carry one.
DeviceAuthenticatorError insecureCredentialURLError(const platform::Url& url);

}  // namespace velk::sdk::server_api_support

// One log entry at the level, with no properties, naming the operation by its full name.
#define VELK_SERVER_API_LOG(level, logger, eventName, message, funcName)                                       \
    do {                                                                                                       \
        if (auto&& velkServerApiLogger_ = (logger)) {                                                          \
            velkServerApiLogger_->level((eventName), (message), std::nullopt, __FILE__, __LINE__, (funcName)); \
        }                                                                                                      \
    } while (false)
