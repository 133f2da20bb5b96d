/*
 * Puts one gate in front of the three kinds of answer: claimAnswer picks the first caller, and
 * only that caller's answer is moved on to the implementation's deliver method.
 */
#include "Platform/AuthorizationRequest.h"

#include <string>

#include "Platform/SystemLog.h"

namespace platform {

bool AuthorizationRequest::completeWithHTTPAuthorizationHeaders(HeaderFields headers) {
    if (!claimAnswer("authorization headers")) return false;
    deliverAuthorizationHeaders(std::move(headers));
    return true;
}

bool AuthorizationRequest::completeWithHTTPResponse(HttpResponse response, std::optional<Bytes> httpBody) {
    if (!claimAnswer("HTTP response")) return false;
    deliverHTTPResponse(std::move(response), std::move(httpBody));
    return true;
}

bool AuthorizationRequest::doNotHandle() {
    if (!claimAnswer("not handled")) return false;
    deliverDoNotHandle();
    return true;
}

bool AuthorizationRequest::claimAnswer(const char* answer) {
    // exchange sets the flag and reads its old value in one step, so of two racing threads just
    // one sees false; a separate load and store could let both through.
    if (!answered_.exchange(true)) return true;
    // Only the kind of answer: headers and bodies may carry credentials.
    SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "AuthorizationRequest",
                     std::string("Refused a second answer (") + answer + ") to an authorization request");
    return false;
}

}  // namespace platform
