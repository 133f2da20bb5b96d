#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/HttpSession.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/QuarnelURLRequest.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkLogger/VelkLoggerProtocol.h"

// The application's own HTTP client: the device SDK's client with every exchange logged under "API", and one
// asynchronous send that answers a status and a body.
namespace quarnel {

// The org's error body, as the org sends it with 4xx and 5xx answers. Read for logging only.
struct ErrorResponse {
    std::optional<std::string> errorCode;
    std::optional<std::string> errorId;
    std::optional<std::string> errorSummary;

    // Strict: a JSON object whose three members, when present and not null, are texts; other members are
    // ignored. Anything else throws platform::json::DecodingError.
    static ErrorResponse decode(const platform::Bytes& body);

    // "Error Code: <code>, Error Id: <id>, Error Summary: <summary>", a missing value written "empty".
    std::string description() const;
};

// Puts one line per exchange in the log (event "API", level info): the URL, the status, the diagnostic headers
// the org sent and, for 4xx and 5xx answers, the org's error body.
class APILogger {
public:
    explicit APILogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    // Header names matched without letter case; the "velk" ones only for requests this client made.
    const std::vector<std::string> debugHeaders{"x-rate-limit-limit", "x-rate-limit-reset", "x-rate-limit-remaining"};
    const std::vector<std::string> velkDebugHeaders{"x-velk-request-id"};

    // Nothing without a URL or a status (a transport failure). The URL is logged without its query and user
    // information, which can carry a signed challenge answer or a credential.
    void logResponse(const std::optional<platform::Url>& url, const std::optional<std::int64_t>& statusCode,
                     const std::optional<velk::sdk::HTTPURLResult::HeaderFields>& headers,
                     const std::optional<platform::Bytes>& response, bool velkRequest) const;

private:
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
};

// No HTTP response arrived: a transport failure, a response that is not HTTP, or a body over the client's bound.
// The transport's own error, when there is one, is the underlying error.
class HttpError : public platform::Error {
public:
    static constexpr const char* kDomain = "HttpError";
    enum class Code : std::int64_t { UNKNOWN = 0 };

    static HttpError UNKNOWN(std::shared_ptr<const platform::Error> underlying = nullptr);

private:
    using platform::Error::Error;
};

class HttpRequestProtocol {
public:
    virtual ~HttpRequestProtocol() = default;
    virtual std::shared_ptr<velk::sdk::URLRequestProtocol> velkHttpRequest() const = 0;
    virtual bool isVelkRequest() const = 0;
    virtual const platform::Url& url() const = 0;
};

// One request of the asynchronous send.
class HttpRequest final : public HttpRequestProtocol {
public:
    HttpRequest(std::shared_ptr<velk::sdk::URLRequestProtocol> request, platform::Url url)
        : velkHttpRequest_(std::move(request)), url_(std::move(url)) {}

    std::shared_ptr<velk::sdk::URLRequestProtocol> velkHttpRequest() const override { return velkHttpRequest_; }
    bool isVelkRequest() const override { return true; }
    const platform::Url& url() const override { return url_; }

private:
    std::shared_ptr<velk::sdk::URLRequestProtocol> velkHttpRequest_;
    platform::Url url_;
};

class HttpResponseProtocol {
public:
    virtual ~HttpResponseProtocol() = default;
    virtual const std::optional<platform::Bytes>& body() const = 0;
    virtual std::int64_t statusCode() const = 0;
};

// What an org answered: every status, 4xx and 5xx included.
class HttpResponse final : public HttpResponseProtocol {
public:
    HttpResponse(std::optional<platform::Bytes> body, std::int64_t statusCode)
        : body_(std::move(body)), statusCode_(statusCode) {}

    const std::optional<platform::Bytes>& body() const override { return body_; }
    std::int64_t statusCode() const override { return statusCode_; }

private:
    std::optional<platform::Bytes> body_;
    std::int64_t statusCode_;
};

using HttpResult = platform::Result<HttpResponse, HttpError>;
using HttpResultCompletion = std::function<void(HttpResult)>;

class HttpClientWrapperProtocol {
public:
    virtual ~HttpClientWrapperProtocol() = default;

    // Sends a request made with the client's JSON builder (no URL parameters, bodyParameters as the JSON body,
    // none when empty) and completes exactly once, on the session's delivery queue, with the org's answer or
    // HttpError UNKNOWN. A body of more than kMaximumBodySize bytes is not read: the exchange fails.
    virtual void send(const platform::Url& url, velk::sdk::VelkHTTPMethod method,
                      const nlohmann::ordered_json& bodyParameters, const velk::sdk::HTTPFields& headers,
                      HttpResultCompletion completion) = 0;
};

// The request wrapper of VelkHttpClientWrapper: sends like the SDK's own and logs each answer on the way.
class VelkURLRequestWrapper : public velk::sdk::QuarnelURLRequest {
public:
    VelkURLRequestWrapper(std::shared_ptr<platform::HttpSession> urlSession, platform::HttpRequest request,
                          std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    // The exchange, logged by httpLogger (a transport failure is not logged), then the completion.
    void response(velk::sdk::HTTPURLResultCompletion completion) override;

    const APILogger httpLogger;
};

// The device SDK's HTTP client whose requests log their answers; also the application's asynchronous send.
class VelkHttpClientWrapper : public velk::sdk::VelkHTTPClient, public HttpClientWrapperProtocol {
public:
    // The most body the send reads: the org documents come from a URL the user typed.
    static constexpr std::size_t kMaximumBodySize = 1024 * 1024;

    // The process's client, made once on first use (as make() makes one) over the shared logger and the
    // application's User-Agent. Thread-safe.
    static const std::shared_ptr<VelkHttpClientWrapper>& shared();
    // A client over a session of its own made now, whose answers arrive on threads of their own
    // ("com.velk.sdk.http.delivery").
    static std::shared_ptr<VelkHttpClientWrapper> make();

    // A null session means the process's shared session.
    VelkHttpClientWrapper(std::shared_ptr<platform::HttpSession> session,
                          std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string userAgent);

    // The SDK's request with this client's session, wrapped so its answer is logged.
    std::shared_ptr<velk::sdk::URLRequestProtocol> request(const platform::Url& url, velk::sdk::VelkHTTPMethod method,
                                                           const velk::sdk::HTTPFields& urlParameters,
                                                           const std::optional<platform::Bytes>& body,
                                                           const velk::sdk::HTTPFields& headers,
                                                           double timeout) override;

    void send(const platform::Url& url, velk::sdk::VelkHTTPMethod method, const nlohmann::ordered_json& bodyParameters,
              const velk::sdk::HTTPFields& headers, HttpResultCompletion completion) override;
};

}  // namespace quarnel
