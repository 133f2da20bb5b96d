/*
 * Makes the add-account widget classes known to the shared class registry in one batch, guarded by
 * a function-local flag. The list is kept by hand, so a new screen or control of this flow needs
 * its own add line.
 */
#include "Authenticator/View/AddAccount/AddAccountScreens.h"

#include <mutex>

#include "Authenticator/View/AddAccount/AccountAddedView.h"
#include "Authenticator/View/AddAccount/AddingAccountView.h"
#include "Authenticator/View/AddAccount/BadgeLabel.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/AddAccount/SetAsDefaultAccountView.h"
#include "Authenticator/View/AddAccount/SetupTouchIDView.h"
#include "Authenticator/View/AddAccount/TouchIDNotDetectedView.h"
#include "Authenticator/View/AddAccount/UVPrimingView.h"
#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel {

void registerAddAccountScreens() {
    static std::once_flag registered;
    // If an add throws, call_once leaves the flag unset, and the next call runs the whole list
    // again from BadgeLabel.
    std::call_once(registered, [] {
        auto& registry = NibClassRegistry::shared();
        registry.add<BadgeLabel>();
        registry.add<EnterOrgURLView>();
        registry.add<CheckYourBrowserView>();
        registry.add<AddingAccountView>();
        registry.add<UVPrimingView>();
        registry.add<SetupTouchIDView>();
        registry.add<TouchIDNotDetectedView>();
        registry.add<EnableTouchIDView>();
        registry.add<SetAsDefaultAccountView>();
        registry.add<AccountAddedView>();
    });
}

}  // namespace quarnel
