#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/HttpTypes.h"
#include "Platform/Result.h"

namespace platform {

using HttpResult = Result<HttpResponse, Error>;
using HttpCompletion = std::function<void(HttpResult)>;

struct HttpSessionConfiguration {
    // Added to every request that does not carry the field itself; the session's User-Agent goes here.
    HttpHeaders additionalHeaders;
    // Whether redirects are followed for requests that do not say.
    bool followRedirects = true;
    // Where completions run; null: a serial queue of the session's own. Never the caller's thread.
    std::shared_ptr<DispatchQueue> delegateQueue;
};

class HttpSessionEngine;
struct HttpTaskState;

// One exchange made by HttpSession::dataTask. Nothing is sent before resume().
class HttpDataTask {
public:
    // Starts the exchange; later calls do nothing.
    void resume();
    // Ends the exchange: unless it has already completed, its completion gets url_error::kCancelled.
    void cancel();

    const HttpRequest& originalRequest() const;
    std::uint64_t taskIdentifier() const;

    explicit HttpDataTask(std::shared_ptr<HttpTaskState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<HttpTaskState> state_;
};

// HTTP over libcurl. Transfers run on a worker of the session's own; each task's completion runs exactly
// once, on the session's delegate queue, with the response or the error. libcurl is loaded by the process's
// first transfer; where it cannot be loaded, every request fails with url_error::kUnknown saying so.
//
// Rules that hold for every request: TLS peers are always verified against the system's trust store, or the
// bundle named by SSL_CERT_FILE (and the folder named by SSL_CERT_DIR) when the session is made; plain http
// is spoken only to loopback hosts; no cookies are kept; no proxy is used for loopback hosts; the framing
// and connection fields a caller sets (Host, Content-Length, Transfer-Encoding, Connection, Keep-Alive, TE,
// Upgrade, Proxy-*) are never sent, since the transfer writes its own; every other field goes as given.
//
// Thread-safe. Identity class: make with create().
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    static std::shared_ptr<HttpSession> create(HttpSessionConfiguration configuration = {});
    // The process's default session, made on first use with the default configuration.
    static std::shared_ptr<HttpSession> shared();

    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const HttpSessionConfiguration& configuration() const { return configuration_; }

    // A suspended task for the request; the completion runs once it has finished.
    std::shared_ptr<HttpDataTask> dataTask(HttpRequest request, HttpCompletion completion);

    // Sends the request and blocks until it has finished (the request's time-out bounds the wait). Refused,
    // with url_error::kUnknown, when called on the session's delegate queue, where the wait could never end.
    // Never on the main queue or the shared worker pool (assertNetworkWaitAllowed): a queue with threads of its
    // own, or dataTask.
    HttpResult sendSynchronously(HttpRequest request);

private:
    struct PrivateTag {};

public:
    HttpSession(PrivateTag, HttpSessionConfiguration configuration);

private:
    HttpSessionConfiguration configuration_;
    std::shared_ptr<HttpSessionEngine> engine_;
};

}  // namespace platform
