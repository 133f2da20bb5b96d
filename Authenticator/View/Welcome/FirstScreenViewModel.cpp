/*
 * Chooses the screen the main window opens with by asking for the state of the stored keys first,
 * and for the accounts only when the keys give no final answer. present() takes its decision from
 * content(), so its handler never hears of a screen that a direct read at that moment would not
 * name.
 */
#include "Authenticator/View/Welcome/FirstScreenViewModel.h"

#include <utility>

namespace quarnel {

FirstScreenViewModel::FirstScreenViewModel(std::shared_ptr<AppKeyLookupProtocol> keychain,
                                           std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                           std::shared_ptr<AccountListProtocol> accountList)
    : keychain_(std::move(keychain)), velkConfig_(std::move(velkConfig)), accountList_(std::move(accountList)) {}

std::optional<FirstScreenContent> FirstScreenViewModel::content() const {
    switch (checkAppKeys(*keychain_)) {
        case AppKeyStatus::unavailable:
        case AppKeyStatus::unwritable:
            return std::nullopt;
        // With remediation switched off, a failed read is treated like readable keys, and the
        // account list decides.
        case AppKeyStatus::failed:
            if (velkConfig_->isCorruptedKeysRemediationEnabled()) return FirstScreenContent::corruption;
            break;
        case AppKeyStatus::lost:
            // Nothing of the keychain can be read, whatever the remedy's setting: the reset is the only way on.
            return FirstScreenContent::corruption;
        case AppKeyStatus::readable:
            break;
    }
    return accountList_->accounts().empty() ? FirstScreenContent::welcome : FirstScreenContent::list;
}

void FirstScreenViewModel::present() {
    if (!handler) return;
    if (const auto decided = content()) handler(Action{*decided});
}

}  // namespace quarnel
