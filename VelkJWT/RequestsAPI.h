#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/HttpSession.h"
#include "Platform/Url.h"
#include "VelkJWT/JSONWebToken.h"

namespace velk::jwt {

// The token library's HTTP access: a blocking GET through a session. Each call takes the session to use; null
// means the library's process-wide one (setURLSession), which is for tests and the composition root.
//
// Every GET sends the library's User-Agent, has a 5-second time-out and accepts bodies up to kMaximumBodySize;
// redirects are followed as the session is configured, each hop under the session's address rules (https, or
// http to this machine only). A call blocks its thread, so it must not run on the delegate queue of the
// session it uses (it is refused there), nor on the main queue or the shared worker pool (debug builds end
// the process there: platform::assertNetworkWaitAllowed).
class RequestsAPI {
public:
    static constexpr std::size_t kMaximumBodySize = 1024 * 1024;
    static constexpr const char* kDiscoveryPath = "/.well-known/openid-configuration";

    // Replaces the session of every later request (null restores the process's default session).
    static void setURLSession(std::shared_ptr<platform::HttpSession> session);
    static std::shared_ptr<platform::HttpSession> urlSession();

    // GET of the issuer text followed by the discovery path, read as a JSON object. No value when that text
    // is no address, or the body is not a JSON object. Throws the transport's error (platform::Error).
    static std::optional<JSONObject> discoveryDocument(const std::string& issuer,
                                                       std::shared_ptr<platform::HttpSession> session = nullptr);
    // The document's "jwks_uri" when it is text.
    static std::optional<std::string> jwksURI(const JSONObject& discoveryDocument);
    // The "issuer" member of the issuer's discovery document when it is text. Throws as discoveryDocument.
    static std::optional<std::string> discoveredIssuer(const std::string& issuer,
                                                       std::shared_ptr<platform::HttpSession> session = nullptr);
    // data(url), read as a JSON object; no value for anything else.
    static std::optional<JSONObject> jsonObject(const platform::Url& url,
                                                std::shared_ptr<platform::HttpSession> session = nullptr);
    // The body of a GET, whatever the status; throws the transport's error (platform::Error).
    static std::optional<platform::Bytes> data(const platform::Url& url,
                                               std::shared_ptr<platform::HttpSession> session = nullptr);
};

}  // namespace velk::jwt
