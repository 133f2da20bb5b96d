/*
 * Stores the confirmation's texts and turns each answer into a result for the handler.
 */
#include "Authenticator/View/AddAccount/EnableTouchIDViewModel.h"

#include <utility>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

EnableTouchIDViewModel::EnableTouchIDViewModel(QString email)
    : title_(localized("enableTouchID")),
      message_(localized("touchIdWillBeEnabledForYourQuarnelAccount")),
      email_(std::move(email)),
      enableButton_(localized("enableTouchID")) {}

// Without a handler the answer is dropped; calling an empty std::function would throw.
void EnableTouchIDViewModel::enable() {
    if (handler) handler(EnableTouchIDResult::enable);
}

void EnableTouchIDViewModel::back() {
    if (handler) handler(EnableTouchIDResult::back);
}

}  // namespace quarnel
