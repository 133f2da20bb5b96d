/*
 * Adds the two first-run view classes to the shared registry; call_once also makes a second thread
 * calling at the same time wait until both are in.
 */
#include "Authenticator/View/Welcome/WelcomeScreens.h"

#include <mutex>

#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"

namespace quarnel {

void registerWelcomeScreens() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        auto& registry = NibClassRegistry::shared();
        registry.add<NewEnrollmentWelcomeView>();
        registry.add<SignInUsingQuarnelView>();
    });
}

}  // namespace quarnel
