#include "Authenticator/Manager/Loopback/ChallengeAdmission.h"

namespace quarnel {

ChallengeAdmission::ChallengeAdmission(std::size_t maximumPerIssuer, std::size_t maximumInFlight)
    : maximumPerIssuer_(maximumPerIssuer), maximumInFlight_(maximumInFlight) {}

bool ChallengeAdmission::admit(const std::string& issuer) {
    if (inFlight_ >= maximumInFlight_) return false;
    auto& forIssuer = inFlightByIssuer_[issuer];
    if (forIssuer >= maximumPerIssuer_) return false;
    ++forIssuer;
    ++inFlight_;
    return true;
}

void ChallengeAdmission::release(const std::string& issuer) {
    const auto it = inFlightByIssuer_.find(issuer);
    if (it == inFlightByIssuer_.end()) return;
    --inFlight_;
    // Issuers are outside text: an issuer with nothing in flight leaves no entry behind.
    if (--it->second == 0) inFlightByIssuer_.erase(it);
}

}  // namespace quarnel
