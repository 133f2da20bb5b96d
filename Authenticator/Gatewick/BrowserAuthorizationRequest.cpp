/*
 * Turns each answer given to a request into one frame carrying the stored id, and passes it to the
 * sink together with the request itself, so that the receiver can tell which request was answered.
 */
#include "Authenticator/Gatewick/BrowserAuthorizationRequest.h"

#include <utility>

namespace quarnel {

// Each member of request is moved from once, either into the base class or into a field.
BrowserAuthorizationRequest::BrowserAuthorizationRequest(HostRequest request, std::string callerOrigin,
                                                         AnswerSink sink)
    : AuthorizationRequest(std::move(request.url), std::move(request.headers)),
      id_(std::move(request.id)),
      callerOrigin_(std::move(callerOrigin)),
      operation_(std::move(request.operation)),
      sink_(std::move(sink)) {}

void BrowserAuthorizationRequest::deliverAuthorizationHeaders(HeaderFields headers) {
    sink_(*this, answers::headers(id_, headers));
}

void BrowserAuthorizationRequest::deliverHTTPResponse(HttpResponse response, std::optional<platform::Bytes> httpBody) {
    sink_(*this, answers::httpResponse(id_, response, httpBody));
}

void BrowserAuthorizationRequest::deliverDoNotHandle() { sink_(*this, answers::decline(id_)); }

}  // namespace quarnel
