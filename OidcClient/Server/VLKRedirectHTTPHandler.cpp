/*
 * Runs a local HTTP server that waits for the redirect ending an authorization flow and passes its
 * URL to that flow. startHTTPListener cancels whatever was running, starts a server with this
 * handler as its delegate and returns the URL to reach it; didReceiveRequest then offers each
 * request to the current flow, and once one is accepted it clears the flow, stops the listener and
 * answers with a page or a redirect. It all runs on the main queue, and the handler must be held
 * by a shared pointer.
 */
#include "OidcClient/Server/VLKRedirectHTTPHandler.h"

#include <string_view>
#include <utility>

#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Server/HTTPServerRequest.h"
#include "Platform/Bytes.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {
namespace {

constexpr std::string_view kCompletedPage = "<html><body>Authorization complete.<br> Return to the app.</body></html>";
constexpr std::string_view kNotARedirectPage = "<html><body>Quillon Error: Not a valid redirect.</body></html>";
constexpr std::string_view kNoFlowPage =
    "<html><body>Quillon Error: No <code>currentAuthorizationFlow</code> is set on the "
    "<code>VLKRedirectHTTPHandler</code>. Cannot process redirect.</body></html>";
constexpr const char* kCancelledDescription = "The HTTP listener was cancelled programmatically.";

// The answer is framed by Content-Length alone; "Location" is the only other field.
platform::HttpResponseMessage answer(int status, std::string_view page, const std::optional<platform::Url>& location) {
    platform::HttpResponseMessage response{.statusCode = status};
    if (location) response.headers.push_back({"Location", location->string()});
    // size() counts bytes, which is what the field needs.
    response.headers.push_back({"Content-Length", std::to_string(page.size())});
    response.body = platform::bytesFromString(page);
    return response;
}

}  // namespace

VLKRedirectHTTPHandler::VLKRedirectHTTPHandler() : VLKRedirectHTTPHandler(std::nullopt) {}

VLKRedirectHTTPHandler::VLKRedirectHTTPHandler(std::optional<platform::Url> successURL)
    : onMain_(platform::DispatchQueue::main()), successURL_(std::move(successURL)) {}

// Destruction fails a flow that is still pending, and because of the queue check it belongs on the
// main queue.
VLKRedirectHTTPHandler::~VLKRedirectHTTPHandler() {
    cancelHTTPListener();
}

platform::Result<std::optional<platform::Url>, platform::Error> VLKRedirectHTTPHandler::startHTTPListener(
    const std::optional<std::string>& domain) {
    return startHTTPListener(domain, kDefaultPort);
}

platform::Result<std::optional<platform::Url>, platform::Error> VLKRedirectHTTPHandler::startHTTPListener(
    const std::optional<std::string>& domain, std::uint16_t port) {
    onMain_.check();
    // This also fails and clears a flow set earlier, so the flow has to be set after the start.
    cancelHTTPListener();

    httpServ_ = std::make_shared<HTTPServer>();
    httpServ_->setPort(port);
    httpServ_->setDelegate(weak_from_this());
    if (auto started = httpServ_->start(); !started) {
        return platform::Result<std::optional<platform::Url>, platform::Error>::failure(std::move(started).error());
    }

    const std::string boundPort = std::to_string(httpServ_->port());
    std::optional<std::string> text;
    if (domain && !domain->empty()) {
        text = "http://" + *domain + ":" + boundPort + "/";
    } else if (httpServ_->hasIPv4Socket()) {
        text = "http://127.0.0.1:" + boundPort + "/";
    } else if (httpServ_->hasIPv6Socket()) {
        text = "http://[::1]:" + boundPort + "/";
    }
    return platform::Result<std::optional<platform::Url>, platform::Error>::success(text ? platform::Url::parse(*text)
                                                                                         : std::nullopt);
}

void VLKRedirectHTTPHandler::stopHTTPListener() {
    onMain_.check();
    if (!httpServ_) return;
    // Connections already made keep their own (weak) delegate; the one being answered stays until it is written.
    const auto server = std::exchange(httpServ_, nullptr);
    server->setDelegate({});
    (void)server->stop();  // always succeeds
}

void VLKRedirectHTTPHandler::cancelHTTPListener() {
    onMain_.check();
    stopHTTPListener();
    // Taken out first: failing the flow may set a new one.
    if (const auto flow = std::exchange(currentAuthorizationFlow_, nullptr)) {
        flow->failExternalUserAgentFlowWithError(VLKErrorUtilities::errorWithCode(
            VLKErrorCode::programCanceledAuthorizationFlow, nullptr, kCancelledDescription));
    }
}

const std::shared_ptr<VLKExternalUserAgentSession>& VLKRedirectHTTPHandler::currentAuthorizationFlow() const {
    onMain_.check();
    return currentAuthorizationFlow_;
}

// A flow that is replaced is dropped here without being failed.
void VLKRedirectHTTPHandler::setCurrentAuthorizationFlow(std::shared_ptr<VLKExternalUserAgentSession> flow) {
    onMain_.check();
    currentAuthorizationFlow_ = std::move(flow);
}

void VLKRedirectHTTPHandler::didReceiveRequest(HTTPConnection& connection,
                                               const std::shared_ptr<HTTPServerRequest>& request) {
    (void)connection;
    onMain_.check();
    // The flow may end, release this handler or start another listener while it resumes.
    const auto self = shared_from_this();
    // This copy keeps the flow alive through the call and tells below whether it is still the
    // current one.
    const auto flow = currentAuthorizationFlow_;
    if (!flow) {
        request->setResponse(answer(400, kNoFlowPage, std::nullopt));
        return;
    }
    // A URL without scheme and host (a request without Host) is nobody's redirect.
    const auto url = platform::Url::parse(request->URL());
    // A stray request, such as a browser asking for an icon, gets 404 when the flow turns it down,
    // and flow and listener stay in place for the real redirect.
    if (!url || !flow->resumeExternalUserAgentFlowWithURL(*url)) {
        request->setResponse(answer(404, kNotARedirectPage, std::nullopt));
        return;
    }
    // Resuming may have set another flow, which must stay.
    if (currentAuthorizationFlow_ == flow) currentAuthorizationFlow_.reset();
    // This lets go of the server and its list, but the request holds its connection, so the answer
    // set next can still be written.
    stopHTTPListener();
    request->setResponse(successURL_ ? answer(302, kCompletedPage, successURL_)
                                     : answer(200, kCompletedPage, std::nullopt));
}

}  // namespace velk::oidc
