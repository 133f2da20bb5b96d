/*
 * Runs the application's HTTP exchanges and logs what comes back. A request made by the client is
 * wrapped so that its answer passes through the APILogger before it reaches the caller. On top of
 * that, send builds a JSON request, bounds the size of the answer's body and turns the SDK's
 * result into an HttpResponse or an HttpError. An HTTP error status is not a failure at this
 * level: a 404 reaches the caller as a success whose status is 404.
 */
#include "Authenticator/Manager/Network/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "Authenticator/Manager/Network/ApplicationUserAgent.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/OutsideJSON.h"
#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

constexpr const char* kApiLogEvent = "API";

// The four-iterator form of std::equal compares lengths too, so a header that merely starts with a
// wanted name does not match. The casts are needed because std::tolower is undefined for negative
// char values other than EOF.
bool equalsIgnoringCase(std::string_view first, std::string_view second) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Scheme, host, port and path: a query can carry a signed challenge answer or a state handle, user information a
// password, so neither goes into the log.
std::string loggableURL(const platform::Url& url) {
    std::string host = url.host().value_or("");
    // Only an IPv6 address has colons in the host. Brackets keep them apart from the port's colon:
    // host ::1 with port 8080 becomes [::1]:8080.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const std::string port = url.port() ? ":" + std::to_string(*url.port()) : "";
    return url.scheme() + "://" + host + port + url.percentEncodedPath();
}

}  // namespace

// ErrorResponse ------------------------------------------------------------------------------------------------

ErrorResponse ErrorResponse::decode(const platform::Bytes& body) {
    const auto document = parseOutsideJSON(body);
    // Valid JSON that is not an object, such as [] or a bare text, is refused with the same error
    // type that logResponse catches, so an odd body costs the log its error details but not the
    // line for the exchange.
    if (!document.is_object()) throw platform::json::DecodingError("the error body is not a JSON object");
    return ErrorResponse{platform::json::optionalString(document, "errorCode"),
                         platform::json::optionalString(document, "errorId"),
                         platform::json::optionalString(document, "errorSummary")};
}

std::string ErrorResponse::description() const {
    return "Error Code: " + errorCode.value_or("empty") + ", Error Id: " + errorId.value_or("empty") +
           ", Error Summary: " + errorSummary.value_or("empty");
}

// APILogger ----------------------------------------------------------------------------------------------------

APILogger::APILogger(std::shared_ptr<velk::logger::VelkLoggerProtocol> log) : log_(std::move(log)) {}

void APILogger::logResponse(const std::optional<platform::Url>& url, const std::optional<std::int64_t>& statusCode,
                            const std::optional<velk::sdk::HTTPURLResult::HeaderFields>& headers,
                            const std::optional<platform::Bytes>& response, bool velkRequest) const {
    if (!url || !statusCode) return;
    // A copy for this call, because the member lists are const and the velk names are added only
    // when velkRequest is set.
    std::vector<std::string> reported = debugHeaders;
    if (velkRequest) reported.insert(reported.end(), velkDebugHeaders.begin(), velkDebugHeaders.end());

    std::string message = "Request URL: " + loggableURL(*url) + " Response Code: " + std::to_string(*statusCode);
    if (headers) {
        message += " Debug Headers: {";
        for (const auto& field : *headers) {
            const auto& name = field.first;
            const auto& value = field.second;
            // Fields on neither list, cookies for example, stay out of the log. The name is
            // written with the letter case it arrived in, not the case of the list.
            const bool isReported = std::any_of(reported.begin(), reported.end(), [&](const std::string& wanted) {
                return equalsIgnoringCase(name, wanted);
            });
            if (isReported) message += " " + name + ":" + value;
        }
        message += "}";
    }
    // A missing or undecodable body adds an error entry of its own, and the info line below is
    // still written. A body that is present but has no bytes goes to decode, not to the
    // missing-body branch.
    if (*statusCode >= 400 && *statusCode <= 599) {
        if (!response) {
            VELK_LOG_ERROR(log_, kApiLogEvent, "Error response body is empty");
        } else {
            // decode runs before anything is appended, so when it throws, message is unchanged and
            // can still be logged as it stands.
            try {
                message += " Error Response: {" + ErrorResponse::decode(*response).description() + "}";
            } catch (const platform::json::DecodingError&) {
                VELK_LOG_ERROR(log_, kApiLogEvent, "Error trying to parse error response");
            }
        }
    }
    VELK_LOG_INFO(log_, kApiLogEvent, message);
}

// HttpError ----------------------------------------------------------------------------------------------------

HttpError HttpError::UNKNOWN(std::shared_ptr<const platform::Error> underlying) {
    // There is a single code, so what went wrong is told only by the underlying error, which may
    // be null.
    return HttpError(kDomain, static_cast<std::int64_t>(Code::UNKNOWN), {}, {}, std::move(underlying));
}

// VelkURLRequestWrapper ----------------------------------------------------------------------------------------

VelkURLRequestWrapper::VelkURLRequestWrapper(std::shared_ptr<platform::HttpSession> urlSession,
                                             platform::HttpRequest request,
                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : QuarnelURLRequest(std::move(urlSession), std::move(request)), httpLogger(std::move(log)) {}

// The callback holds the wrapper strongly, so the request and its logger live until the answer
// arrives even if the caller has let go of the request. This needs the object to be owned by a
// shared_ptr, as request() creates it.
void VelkURLRequestWrapper::response(velk::sdk::HTTPURLResultCompletion completion) {
    auto self = std::static_pointer_cast<VelkURLRequestWrapper>(shared_from_this());
    QuarnelURLRequest::response(
        [self, completion = std::move(completion)](std::shared_ptr<const velk::sdk::HTTPURLResult> result) {
            std::optional<std::int64_t> status;
            std::optional<velk::sdk::HTTPURLResult::HeaderFields> headers;
            if (result->response) {
                status = result->response->statusCode;
                headers = result->response->headerFields;
            }
            // Logging comes first because the next line gives the result away, and so that the
            // entry for this exchange precedes whatever the caller logs in its completion.
            self->httpLogger.logResponse(self->currentRequest().url, status, headers, result->data, true);
            completion(std::move(result));
        });
}

// VelkHttpClientWrapper ----------------------------------------------------------------------------------------

const std::shared_ptr<VelkHttpClientWrapper>& VelkHttpClientWrapper::shared() {
    // The device SDK goes on where the org's answers arrive: an enrolment then builds the device's signals, which ask
    // the fingerprint service and polkit on the system bus, and a transaction reads its keys. So its answers arrive
    // on threads of their own, never on the shared pool, and a slow system bus holds none of another's answers.
    static const auto& client = platform::neverDestroyed(make());
    return client;
}

// The delivery queue has to be in the configuration before the session is created, since the
// configuration is moved into the session.
std::shared_ptr<VelkHttpClientWrapper> VelkHttpClientWrapper::make() {
    platform::HttpSessionConfiguration configuration;
    configuration.delegateQueue = platform::DispatchQueue::createWithOwnThreads("com.velk.sdk.http.delivery", 4);
    return std::make_shared<VelkHttpClientWrapper>(platform::HttpSession::create(std::move(configuration)),
                                                   Logger::shared(), applicationUserAgent());
}

VelkHttpClientWrapper::VelkHttpClientWrapper(std::shared_ptr<platform::HttpSession> session,
                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                             std::string userAgent)
    : VelkHTTPClient(std::move(session), std::move(logger), std::move(userAgent)) {}

// Only the type of the returned object is special here: the URL, parameters, body, headers and
// timeout go through buildRequest unchanged, and the wrapper adds the logging.
std::shared_ptr<velk::sdk::URLRequestProtocol> VelkHttpClientWrapper::request(
    const platform::Url& url, velk::sdk::VelkHTTPMethod method, const velk::sdk::HTTPFields& urlParameters,
    const std::optional<platform::Bytes>& body, const velk::sdk::HTTPFields& headers, double timeout) {
    return std::make_shared<VelkURLRequestWrapper>(
        urlSession(), buildRequest(url, method, urlParameters, body, headers, timeout), logger());
}

void VelkHttpClientWrapper::send(const platform::Url& url, velk::sdk::VelkHTTPMethod method,
                                 const nlohmann::ordered_json& bodyParameters, const velk::sdk::HTTPFields& headers,
                                 HttpResultCompletion completion) {
    auto built = requestWithJsonBody(url, method, {}, bodyParameters, headers, 0);
    if (built.isFailure()) {
        // A body that cannot be written is never sent; the caller still hears back once, and never inside the call.
        platform::DispatchQueue::global()->async(
            [completion = std::move(completion)] { completion(HttpResult::failure(HttpError::UNKNOWN())); });
        // completion has been moved into the queued block, so going on from here would use an
        // emptied function.
        return;
    }
    auto velkRequest = std::move(built).value();
    // The size bound belongs to the session request, not to the protocol, hence the cast.
    // currentRequest is copied, changed and stored back; changing the copy alone would have no
    // effect. This must happen before response() starts the exchange. The bound is 1024 * 1024 =
    // 1,048,576 bytes.
    if (auto bounded = std::dynamic_pointer_cast<velk::sdk::SessionURLRequest>(velkRequest)) {
        auto withBound = bounded->currentRequest();
        withBound.maximumBodySize = kMaximumBodySize;
        bounded->setCurrentRequest(std::move(withBound));
    }
    const HttpRequest request(velkRequest, url);
    request.velkHttpRequest()->response(
        [completion = std::move(completion)](std::shared_ptr<const velk::sdk::HTTPURLResult> result) {
            // An error wins over a response that came with it, so an exchange that broke off after
            // its status arrived is a failure. A missing response also fails when no error was
            // given; the underlying error is then null.
            if (result->error || !result->response) {
                completion(HttpResult::failure(HttpError::UNKNOWN(result->error)));
                return;
            }
            completion(HttpResult::success(HttpResponse(result->data, result->response->statusCode)));
        });
}

}  // namespace quarnel
