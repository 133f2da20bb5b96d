#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Storage/AppKeyCheck.h"

namespace quarnel {

// What the main window shows first.
enum class FirstScreenContent { corruption, welcome, list };

class FirstScreenViewModelProtocol {
public:
    virtual ~FirstScreenViewModelProtocol() = default;
    // Decided afresh on every read; none while the keychain cannot be reached.
    virtual std::optional<FirstScreenContent> content() const = 0;
    // Reports the content now decided to the handler; nothing while there is none.
    virtual void present() = 0;
};

// Decides from the stored keys, the key-remediation switch and the account list which screen the main window
// shows: the key-corruption screen when reading the keys failed and remediation is on, else the account list
// when there is an account, else the welcome screen. A keychain that cannot be reached right now (a locked
// Secret Service) decides nothing: the launch waits for it and presents the root again. Main thread.
class FirstScreenViewModel : public FirstScreenViewModelProtocol {
public:
    struct Action {
        FirstScreenContent present;
        bool operator==(const Action&) const = default;
    };

    FirstScreenViewModel(std::shared_ptr<AppKeyLookupProtocol> keychain,
                         std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                         std::shared_ptr<AccountListProtocol> accountList);

    std::optional<FirstScreenContent> content() const override;
    void present() override;

    std::function<void(Action)> handler;

private:
    const std::shared_ptr<AppKeyLookupProtocol> keychain_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<AccountListProtocol> accountList_;
};

}  // namespace quarnel
