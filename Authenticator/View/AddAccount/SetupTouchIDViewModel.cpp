/*
 * Prepares the texts of the fingerprint set-up screen and reports which of its three choices was
 * made.
 */
#include "Authenticator/View/AddAccount/SetupTouchIDViewModel.h"

#include <utility>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

// Members are initialised in the order the class declares them, not in the order of this list.
// Both button titles are declared before secondParagraph_, which reads them; declared after it,
// they would be read before they exist. Sharing the strings also keeps the bold words in the
// instructions equal to the titles on the buttons.
SetupTouchIDViewModel::SetupTouchIDViewModel(QString email)
    : title_(localized("addATouchIdFingerprint")),
      firstParagraph_(
          localized("beforeYouCanEnableTouchIdForYourQuarnelAccountYouWillNeedToAddAFingerprintForTouchId")),
      email_(std::move(email)),
      addFingerprint_(localized("addFingerprint")),
      checkFingerprint_(localized("iVeAddedAFingerprint")),
      secondParagraph_(
          AttributedText::boldingFirstOccurrences(localized("clickAddFingerprintThenFollowTheSystemInstructionsThatAppe"
                                                            "arWhenYouReDoneReturnHereAndClickIVeAddedAFingerprint",
                                                            addFingerprint_, checkFingerprint_),
                                                  {addFingerprint_, checkFingerprint_}, kTitlePixelSize)) {}

void SetupTouchIDViewModel::addFingerprintPressed() {
    // The press is dropped while no handler is set.
    if (handler) handler(SetupTouchIDResult::addFingerprint);
}

void SetupTouchIDViewModel::checkFingerprintPressed() {
    if (handler) handler(SetupTouchIDResult::checkFingerprint);
}

void SetupTouchIDViewModel::back() {
    if (handler) handler(SetupTouchIDResult::back);
}

}  // namespace quarnel
