#pragma once

#include <string>

namespace quarnel {

// The User-Agent the application sends to orgs, made once and kept for the life of the process: the device SDK's
// User-Agent, then " Mac OS X" (the desktop token orgs know), then " (traceId: <installation's trace identifier>)".
// The OIDC client and the application's HTTP client both send this text. Any thread may ask.
std::string applicationUserAgent();

}  // namespace quarnel
