#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velk::sdk {

// What the authentication-token builder reads of an enrollment. The enrollment model provides it.
class AuthenticationTokenEnrollment {
public:
    virtual ~AuthenticationTokenEnrollment() = default;

    virtual std::string enrollmentId() const = 0;
    // The organization's URL as absolute text, exactly as stored.
    virtual std::string organizationUrl() const = 0;
    virtual std::string userId() const = 0;
    // The proof-of-possession key tag of each enrolled method, in stored order, read under the enrollment's
    // lock; no value for a method without one (one-time-password methods).
    virtual std::vector<std::optional<std::string>> proofOfPossessionKeyTags() const = 0;
};

}  // namespace velk::sdk
