#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace quarnel {

// Bounds what outside pages can make the application spend on sign-in challenges: the challenges in flight
// naming one issuer, and in all. A challenge is in flight from its admission until its sign-in reports; one
// over either bound is refused at once (the loopback endpoint answers 503), so a page posting challenges for
// an org that never answers cannot pile up waits. Belongs to one queue (the request handler's, the main queue).
class ChallengeAdmission {
public:
    static constexpr std::size_t kMaximumPerIssuer = 4;
    static constexpr std::size_t kMaximumInFlight = 16;

    explicit ChallengeAdmission(std::size_t maximumPerIssuer = kMaximumPerIssuer,
                                std::size_t maximumInFlight = kMaximumInFlight);

    // True, and counted, when one more challenge naming issuer may start.
    [[nodiscard]] bool admit(const std::string& issuer);
    // Ends one admitted challenge naming issuer.
    void release(const std::string& issuer);

    std::size_t inFlight() const { return inFlight_; }

private:
    const std::size_t maximumPerIssuer_;
    const std::size_t maximumInFlight_;
    std::map<std::string, std::size_t> inFlightByIssuer_;
    std::size_t inFlight_ = 0;
};

}  // namespace quarnel
