/*
 * Builds the introduction to fingerprint verification so that its texts follow the organisation's
 * policy, and reports skip or next to the handler.
 */
#include "Authenticator/View/AddAccount/UVPrimingViewModel.h"

#include <utility>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

bool isRequired(const velk::sdk::UserVerificationPolicySetting& setting) {
    return setting == velk::sdk::UserVerificationPolicySetting::Kind::required;
}

}  // namespace

UVPrimingViewModel::UVPrimingViewModel(velk::sdk::UserVerificationPolicySetting setting, QString email)
    : title_(localized("touchIdWithQuarnel")),
      email_(std::move(email)),
      message_(localized("whenYouAccessYourOrganizationSResourcesYouCanUseTouchIdWithQuarnelToVerifyYourIdentity")),
      nextTitle_(localized("next")),
      setting_(std::move(setting)) {
    // Reads the member because the parameter has been moved from. Exactly one of required_ and
    // skipTitle_ gets a value: a required setting explains the rule, and any other setting offers
    // a way past.
    if (isRequired(setting_)) {
        required_ = localized("yourOrganizationRequiresTouchIdToBeUsedWithQuarnel");
    } else {
        skipTitle_ = localized("skip");
    }
}

void UVPrimingViewModel::skip() {
    // Skipping is only reported here; the model does not check the policy again.
    if (handler) handler(UVPrimingResult::skip);
}

void UVPrimingViewModel::next() {
    if (handler) handler(UVPrimingResult::next);
}

}  // namespace quarnel
