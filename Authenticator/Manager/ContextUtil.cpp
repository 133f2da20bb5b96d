#include "Authenticator/Manager/ContextUtil.h"

namespace quarnel {

std::optional<Org> ContextUtil::org(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                    EnrollmentAccountLookupProtocol& accounts, OrgStorageProtocol& orgs) {
    const auto orgId = accounts.accountOrgId(enrollment);
    if (!orgId) return std::nullopt;
    return orgs.getOrg(*orgId);
}

}  // namespace quarnel
