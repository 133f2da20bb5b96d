/*
 * Finds the org and user records that give a usage context its names. One path answers at once for
 * an enrollment, going from enrollment to org identifier to org record; the other starts from
 * known identifiers and fills in the context later, through a callback.
 */
#include "Authenticator/Manager/ContextUtil.h"

#include <utility>

namespace quarnel {

std::optional<Org> ContextUtil::org(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                    EnrollmentAccountLookupProtocol& accounts, OrgStorageProtocol& orgs) {
    const auto orgId = accounts.accountOrgId(enrollment);
    // Without an identifier there is nothing to look up; an identifier whose record is gone gives
    // none from the store instead.
    if (!orgId) return std::nullopt;
    return orgs.getOrg(*orgId);
}

void ContextUtil::nameAccount(const std::shared_ptr<Context>& context, const std::string& orgId,
                              const std::string& userId, const std::shared_ptr<OrgStorageProtocol>& orgs,
                              const std::shared_ptr<UserDataStorageProtocol>& users, std::function<void()> named) {
    // The callback holds the context by shared pointer, so it outlives the caller's scope while
    // the reads run. Both records are set before named runs, so code there sees the finished
    // context.
    readAccountRecords(orgs, users, orgId, userId,
                       [context, named = std::move(named)](std::optional<Org> org, std::optional<User> user) {
                           context->setOrg(std::move(org));
                           context->setUser(std::move(user));
                           named();
                       });
}

}  // namespace quarnel
