/*
 * Fetches documents with a blocking GET and reads them as JSON. A discovery request builds its
 * address, then passes through jsonObject to data, which makes the single network call. Content
 * that is missing or has the wrong shape becomes no value, while transport errors travel up as
 * exceptions. The process-wide session is shared state behind one mutex.
 */
#include "VelkJWT/RequestsAPI.h"

#include <chrono>
#include <mutex>

#include "Platform/ThreadChecks.h"
#include "VelkJWT/Utils.h"
#include "Platform/NeverDestroyed.h"

namespace velk::jwt {

namespace {

std::mutex& sessionMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the shared slot, so hold sessionMutex for as long as the reference is
// used.
std::shared_ptr<platform::HttpSession>& currentSession() {
    static auto& session = platform::neverDestroyed(std::shared_ptr<platform::HttpSession>());
    return session;
}

std::optional<JSONObject> objectFromBody(const std::optional<platform::Bytes>& body) {
    if (!body) return std::nullopt;
    // The last argument turns exceptions off: malformed text gives a discarded value, tested
    // below, instead of a throw.
    Json document = Json::parse(body->begin(), body->end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return document.get<JSONObject>();
}

}  // namespace

void RequestsAPI::setURLSession(std::shared_ptr<platform::HttpSession> session) {
    std::lock_guard lock(sessionMutex());
    currentSession() = std::move(session);
}

std::shared_ptr<platform::HttpSession> RequestsAPI::urlSession() {
    std::lock_guard lock(sessionMutex());
    // Filled on demand, so a null stored by setURLSession leads back to the default session at the
    // next lookup.
    if (!currentSession()) currentSession() = platform::HttpSession::shared();
    return currentSession();
}

std::optional<platform::Bytes> RequestsAPI::data(const platform::Url& url,
                                                 std::shared_ptr<platform::HttpSession> session) {
    platform::assertNetworkWaitAllowed();
    platform::HttpRequest request(url);
    request.timeoutInterval = std::chrono::seconds(5);
    request.headers.set("User-Agent", Utils::userAgent());
    request.maximumBodySize = kMaximumBodySize;
    // The local shared pointer keeps the session alive through the blocking send, even if another
    // thread replaces the process-wide one.
    if (!session) session = urlSession();
    platform::HttpResult result = session->sendSynchronously(std::move(request));
    if (result.isFailure()) throw std::move(result).error();
    return std::move(result).value().body;
}

std::optional<JSONObject> RequestsAPI::jsonObject(const platform::Url& url,
                                                  std::shared_ptr<platform::HttpSession> session) {
    return objectFromBody(data(url, std::move(session)));
}

std::optional<JSONObject> RequestsAPI::discoveryDocument(const std::string& issuer,
                                                         std::shared_ptr<platform::HttpSession> session) {
    // The path brings its own leading slash.
    const auto url = platform::Url::parse(issuer + kDiscoveryPath);
    if (!url) return std::nullopt;
    return jsonObject(*url, std::move(session));
}

std::optional<std::string> RequestsAPI::jwksURI(const JSONObject& discoveryDocument) {
    const auto it = discoveryDocument.find("jwks_uri");
    if (it == discoveryDocument.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::optional<std::string> RequestsAPI::discoveredIssuer(const std::string& issuer,
                                                         std::shared_ptr<platform::HttpSession> session) {
    // The result is the document's own claim; it is not compared with the issuer asked for.
    const auto document = discoveryDocument(issuer, std::move(session));
    if (!document) return std::nullopt;
    const auto it = document->find("issuer");
    if (it == document->end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

}  // namespace velk::jwt
