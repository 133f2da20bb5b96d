/*
 * Builds an account either from ready values or from its org and user records; the second way
 * works out the host, logo and verification flag, then delegates to the first.
 */
#include "Authenticator/Manager/VelkAccount.h"

#include <utility>

namespace quarnel {

namespace {

std::string accountOrgHost(const Org& org, const User& user) {
    // A URL that is set but empty falls through to the host rules below, though enrollmentUrl()
    // still reports it as set.
    if (user.enrollmentURL && !user.enrollmentURL->empty()) return *user.enrollmentURL;
    if (user.usesVanityOrg && !org.vanityOrgHost.empty()) return org.vanityOrgHost;
    return org.orgHost;
}

// The setting is tested before its kind is read, since an org may have none stored; that counts as
// not required.
bool requiresUserVerification(const Org& org) {
    return org.uvSetting && org.uvSetting->kind() == velk::sdk::UserVerificationPolicySetting::Kind::required;
}

}  // namespace

VelkAccount::VelkAccount(std::string userId, std::string userName, std::string userEmail, bool hasUserVerificationKey,
                         std::string orgId, std::string orgHost, Image orgLogo, platform::Bytes orgLogoData,
                         std::optional<std::string> enrollmentUrl, bool isUVRequired)
    : userId_(std::move(userId)),
      userName_(std::move(userName)),
      userEmail_(std::move(userEmail)),
      hasUserVerificationKey_(hasUserVerificationKey),
      orgId_(std::move(orgId)),
      orgHost_(std::move(orgHost)),
      orgLogo_(std::move(orgLogo)),
      orgLogoData_(std::move(orgLogoData)),
      enrollmentUrl_(std::move(enrollmentUrl)),
      isUVRequired_(isUVRequired) {}

// The raw logo bytes are kept even when decoding fails, so orgLogoData() can be non-empty beside
// an empty orgLogo().
VelkAccount::VelkAccount(const Org& org, const User& user, const ImageDecoderProtocol& decoder)
    : VelkAccount(user.userId, user.userName, user.userEmail, user.hasUserVerificationKey, org.orgId,
                  accountOrgHost(org, user), decoder.decode(org.orgLogo).value_or(Image()), org.orgLogo,
                  user.enrollmentURL, requiresUserVerification(org)) {}

}  // namespace quarnel
