/*
 * Looks up the browser-wait texts once, at construction; the getters hand out the stored copies.
 */
#include "Authenticator/View/AddAccount/CheckYourBrowserViewModel.h"

#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

CheckYourBrowserViewModel::CheckYourBrowserViewModel()
    : spinnerImage_(Palette::spinner().icon()),
      title_(localized("checkYourBrowser")),
      messageOne_(localized("toContinueWellNeedToVerifyYourIdentity")),
      messageTwo_(localized("didntFindTheSignInPageQuestion")) {
    AttributedText::Run goBack;
    goBack.text = localized("goBack");
    // The run stores a pointer to the palette's entry, not a colour value, so that entry has to
    // outlive the run.
    goBack.color = &Palette::secondaryButtonColor();
    goBackString_.append(std::move(goBack));
}

}  // namespace quarnel
