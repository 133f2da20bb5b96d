#pragma once

namespace quarnel {

// How an enrollment or a user-verification change was started. Only REENROLL changes what enrolling does: it
// lets a user who already has an account here enroll again.
enum class EnrollmentOptions { ENABLING_UV_FLOW, DISABLING_UV_FLOW, ENROLLMENT_DURING_AUTHENTICATION, REENROLL, NONE };

}  // namespace quarnel
