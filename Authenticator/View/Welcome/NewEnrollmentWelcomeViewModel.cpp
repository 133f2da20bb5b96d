/*
 * Looks up the welcome texts in the constructor and passes the screen's two events on to the
 * handler, dropping them while none is set.
 */
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeViewModel.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

NewEnrollmentWelcomeViewModel::NewEnrollmentWelcomeViewModel()
    : title_(localized("welcomeToQuarnel")),
      message_(localized("securelySignInToYourOrganizationsApps")),
      button_(localized("getStarted")) {}

void NewEnrollmentWelcomeViewModel::getStarted() {
    if (handler) handler(Action::getStarted);
}

void NewEnrollmentWelcomeViewModel::reappear() {
    if (handler) handler(Action::reappear);
}

}  // namespace quarnel
