#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace quarnel {

// Whether a challenge names an org that an account of this device belongs to.
enum class IssuerStanding { enrolled, unenrolled };

// Bounds what outside pages can make the application spend on sign-in challenges: the challenges in flight
// naming one issuer, and in all. A challenge is in flight from its admission until its sign-in reports; one
// over either bound is refused at once (the loopback endpoint answers 503), so a page posting challenges for
// an org that never answers cannot pile up waits. Challenges naming orgs that no account belongs to, which any page
// can make up, take at most maximumUnenrolled of the places in all: the others stay for the enrolled orgs.
// Belongs to one queue (the request handler's, the main queue).
class ChallengeAdmission {
public:
    static constexpr std::size_t kMaximumPerIssuer = 4;
    static constexpr std::size_t kMaximumInFlight = 16;
    static constexpr std::size_t kMaximumUnenrolled = 8;

    explicit ChallengeAdmission(std::size_t maximumPerIssuer = kMaximumPerIssuer,
                                std::size_t maximumInFlight = kMaximumInFlight,
                                std::size_t maximumUnenrolled = kMaximumUnenrolled);

    // True, and counted, when one more challenge naming issuer may start.
    [[nodiscard]] bool admit(const std::string& issuer, IssuerStanding standing);
    // Ends one challenge naming issuer, admitted with that standing.
    void release(const std::string& issuer, IssuerStanding standing);

    std::size_t inFlight() const { return inFlight_; }
    std::size_t unenrolledInFlight() const { return unenrolledInFlight_; }

private:
    const std::size_t maximumPerIssuer_;
    const std::size_t maximumInFlight_;
    const std::size_t maximumUnenrolled_;
    std::map<std::string, std::size_t> inFlightByIssuer_;
    std::size_t inFlight_ = 0;
    std::size_t unenrolledInFlight_ = 0;
};

}  // namespace quarnel
