/*
 * Turns each kind of delivery into one variant value and appends it to a list under a mutex, so a
 * test can check the kind, content and order.
 */
#include "Platform/Testing/RecordingAuthorizationRequest.h"

#include <utility>

namespace platform {

std::vector<RecordingAuthorizationRequest::Answer> RecordingAuthorizationRequest::answers() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so later deliveries do not change it.
    return answers_;
}

void RecordingAuthorizationRequest::deliverAuthorizationHeaders(HeaderFields headers) {
    record(AuthorizationHeaders{std::move(headers)});
}

void RecordingAuthorizationRequest::deliverHTTPResponse(HttpResponse response, std::optional<Bytes> httpBody) {
    record(Response{std::move(response), std::move(httpBody)});
}

void RecordingAuthorizationRequest::deliverDoNotHandle() {
    record(NotHandled{});
}

void RecordingAuthorizationRequest::record(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

}  // namespace platform
