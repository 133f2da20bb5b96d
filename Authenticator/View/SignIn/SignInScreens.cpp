/*
 * Enters the sign-in widget classes in the shared registry from which interface files get their
 * custom widgets.
 */
#include "Authenticator/View/SignIn/SignInScreens.h"

#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/SpinnerImageView.h"
#include "Authenticator/View/SignIn/AccountVerifiedView.h"
#include "Authenticator/View/SignIn/InlineEnrollmentViews.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"
#include "Authenticator/View/SignIn/SignInConfirmationView.h"
#include "Authenticator/View/SignIn/SigningInView.h"

namespace quarnel {

void registerSignInScreens() {
    // Nothing here discovers classes by itself: a widget class added to the sign-in screens needs
    // its own add line and its header included above.
    auto& registry = NibClassRegistry::shared();
    registry.add<SpinnerImageView>();
    registry.add<SignInConfirmationView>();
    registry.add<SigningInView>();
    registry.add<AccountVerifiedView>();
    registry.add<InlineEnrollmentWelcomeView>();
    registry.add<InlineEnrollmentAddAccountView>();
    registry.add<OpenLaptopLidView>();
    registry.add<OpenLaptopLidForAuthView>();
    registry.add<ExtensionOpenLaptopLidForAuthView>();
}

}  // namespace quarnel
