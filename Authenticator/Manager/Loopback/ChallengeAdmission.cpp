/*
 * Keeps a total, an unenrolled count and a count per issuer in step. Admission tests every bound
 * before it changes a count, so a refusal has nothing to undo. Each successful admit needs one
 * release with the same issuer and standing.
 */
#include "Authenticator/Manager/Loopback/ChallengeAdmission.h"

namespace quarnel {

ChallengeAdmission::ChallengeAdmission(std::size_t maximumPerIssuer, std::size_t maximumInFlight,
                                       std::size_t maximumUnenrolled)
    : maximumPerIssuer_(maximumPerIssuer), maximumInFlight_(maximumInFlight), maximumUnenrolled_(maximumUnenrolled) {}

bool ChallengeAdmission::admit(const std::string& issuer, IssuerStanding standing) {
    if (inFlight_ >= maximumInFlight_) return false;
    const bool unenrolled = standing == IssuerStanding::unenrolled;
    // With the default bounds, a ninth unenrolled challenge is refused even when only 8 of the 16
    // places are taken.
    if (unenrolled && unenrolledInFlight_ >= maximumUnenrolled_) return false;
    // Looked up with find, since operator[] would leave an entry for a refused issuer.
    const auto found = inFlightByIssuer_.find(issuer);
    if (found != inFlightByIssuer_.end() && found->second >= maximumPerIssuer_) return false;
    ++inFlightByIssuer_[issuer];
    ++inFlight_;
    if (unenrolled) ++unenrolledInFlight_;
    return true;
}

void ChallengeAdmission::release(const std::string& issuer, IssuerStanding standing) {
    const auto it = inFlightByIssuer_.find(issuer);
    // An issuer with nothing in flight changes no count, which keeps the total equal to the sum of
    // the map's counts.
    if (it == inFlightByIssuer_.end()) return;
    --inFlight_;
    if (standing == IssuerStanding::unenrolled && unenrolledInFlight_ > 0) --unenrolledInFlight_;
    // Issuers are outside text: an issuer with nothing in flight leaves no entry behind.
    if (--it->second == 0) inFlightByIssuer_.erase(it);
}

}  // namespace quarnel
