/*
 * Looks up the texts for the default-account question once, at construction, and passes the user's
 * answer to whoever set the handler.
 */
#include "Authenticator/View/AddAccount/SetAsDefaultAccountViewModel.h"

#include <utility>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

SetAsDefaultAccountViewModel::SetAsDefaultAccountViewModel(QString email, QString orgName)
    : title_(localized("setAsDefaultVelkTidelockAccountQuestion")),
      message_(localized("youCanChangeYourDefaultAccountAnytimeInYourAccountDetails")),
      email_(std::move(email)),
      orgName_(std::move(orgName)),
      acceptButton_(localized("setDefault")),
      rejectButton_(localized("skip")) {}

void SetAsDefaultAccountViewModel::accept() {
    // Calling an empty std::function throws, so an answer given while no handler is set is
    // dropped.
    if (handler) handler(SetAsDefaultAccountResult::accept);
}

void SetAsDefaultAccountViewModel::reject() {
    if (handler) handler(SetAsDefaultAccountResult::reject);
}

}  // namespace quarnel
