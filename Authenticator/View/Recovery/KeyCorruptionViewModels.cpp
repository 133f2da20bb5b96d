/*
 * Supplies the texts of the three recovery view models. Each text is looked up by its key on every
 * call and none is stored, so a view that sets itself up again also asks for them again.
 */
#include "Authenticator/View/Recovery/KeyCorruptionViewModels.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

QString PotentialKeyCorruptionViewModel::title() const {
    return localized("couldntLoadQuarnel");
}

QString PotentialKeyCorruptionViewModel::message() const {
    return localized("somethingWentWrongWhileLoadingQuarnelTryQuittingAndRestartingQuarnel");
}

QString PotentialKeyCorruptionViewModel::quitTitle() const {
    return localized("quitQuarnel");
}

QString PotentialKeyCorruptionViewModel::alreadyRestartedTitle() const {
    return localized("alreadyRestartedQuarnel");
}

QString AdminSupportNeededViewModel::title() const {
    return localized("adminSupportNeeded");
}

QString AdminSupportNeededViewModel::message() const {
    return localized("dataIsNotAvailableBecauseOfKeychainIssue");
}

// The number is put in front of the localized text, so the text itself must not begin with one.
QString AdminSupportNeededViewModel::firstInstruction() const {
    return QStringLiteral("1. ") + localized("contactYourAdministratorForHelp");
}

QString AdminSupportNeededViewModel::secondInstruction() const {
    return QStringLiteral("2. ") + localized("optionalReportThisIssueToTheQuarnelSupportTeam");
}

// AccountRecoveryViewModel uses the same key, so a changed text shows on both screens.
QString AdminSupportNeededViewModel::reportIssueTitle() const {
    return localized("reportIssue");
}

// The view asks for this text in every state but shows it only once the report is submitted, so
// the call must not depend on the state.
QString AdminSupportNeededViewModel::submittedText() const {
    return localized("reportSubmitted");
}

QString AccountRecoveryViewModel::title() const {
    return localized("accountRecovery");
}

QString AccountRecoveryViewModel::message() const {
    return localized("ifYouDontSeeYourAccountsDataMayBeCorrupted");
}

QString AccountRecoveryViewModel::recoverText() const {
    return localized("recoverYourAccountByAddingThemAgain");
}

QString AccountRecoveryViewModel::reportIssueTitle() const {
    return localized("reportIssue");
}

QString AccountRecoveryViewModel::submittedText() const {
    return localized("reportSubmitted");
}

}  // namespace quarnel
