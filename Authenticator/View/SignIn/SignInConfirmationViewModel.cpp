/*
 * Holds the fixed facts of one sign-in question and words its title from the verification flag.
 */
#include "Authenticator/View/SignIn/SignInConfirmationViewModel.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

// The account must not be null, because account() dereferences it. The name is moved only after
// its emptiness has been tested.
SignInConfirmationViewModel::SignInConfirmationViewModel(std::shared_ptr<const VelkAccount> account,
                                                         std::optional<std::string> appName, bool readOnly,
                                                         bool uvFlow)
    : appName_(appName && !appName->empty() ? std::move(appName) : std::nullopt),
      readOnly_(readOnly),
      account_(std::move(account)),
      uvFlow_(uvFlow) {}

QString SignInConfirmationViewModel::title() const {
    return localized(uvFlow_ ? "useTouchIDToVerifyItsYou" : "areYouTryingToSignIn");
}

}  // namespace quarnel
