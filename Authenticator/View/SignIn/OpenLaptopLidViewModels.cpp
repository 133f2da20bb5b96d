/*
 * Looks up the three texts of the account-change lid prompt once, when the model is made; an
 * existing model keeps them from then on.
 */
#include "Authenticator/View/SignIn/OpenLaptopLidViewModels.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

OpenLaptopLidViewModel::OpenLaptopLidViewModel()
    : openLidString_(localized("verifyWithTouchId")),
      continueString_(
          localized("openYourLaptopLidToUseTouchIdIfYouUseAMagicKeyboardWithTouchIdMakeSureItIsConnected")),
      verifyButtonString_(localized("verifyInBrowserInstead")) {}

}  // namespace quarnel
