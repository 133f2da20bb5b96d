/*
 * Chooses the texts for the missing-reader screen from the verification policy and forwards each
 * choice to the handler.
 */
#include "Authenticator/View/AddAccount/TouchIDNotDetectedViewModel.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

TouchIDNotDetectedViewModel::TouchIDNotDetectedViewModel(const velk::sdk::UserVerificationPolicySetting& setting)
    : title_(localized("touchIdNotFound")),
      message_(localized("makeSureYourDeviceSupportsTouchIdIfYouHaveAMagicKeyboardWithTouchIdMakeSureItIsConnectedAndWo"
                         "rkingWithYourDevice")),
      checkAgainTitle_(localized("checkAgain")) {
    // With any other setting cancelButton_ stays empty, and the view hides the button.
    if (setting == velk::sdk::UserVerificationPolicySetting::Kind::required) {
        cancelButton_ = localized("cancelAccountSetup");
    }
}

void TouchIDNotDetectedViewModel::recheck() {
    // The check lets the model work before a handler is attached; calling an empty std::function
    // would throw.
    if (handler) handler(TouchIDNotDetectedResult::recheck);
}

void TouchIDNotDetectedViewModel::cancel() {
    if (handler) handler(TouchIDNotDetectedResult::cancel);
}

void TouchIDNotDetectedViewModel::back() {
    if (handler) handler(TouchIDNotDetectedResult::back);
}

}  // namespace quarnel
