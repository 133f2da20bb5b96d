#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/VelkAccount.h"

namespace quarnel {

// What the sign-in confirmation screen shows and the two answers it gives.
class SignInConfirmationViewModelProtocol {
public:
    virtual ~SignInConfirmationViewModelProtocol() = default;

    // The asking application's name; never empty.
    virtual const std::optional<std::string>& appName() const = 0;
    // Hides both buttons: the screen only stands behind the fingerprint prompt.
    virtual bool readOnly() const = 0;
    virtual const VelkAccount& account() const = 0;
    virtual bool uvFlow() const = 0;
    virtual QString title() const = 0;

    virtual void yes() = 0;
    virtual void no() = 0;
};

// Asks whether the user is signing in with the account, on behalf of the named application.
class SignInConfirmationViewModel final : public SignInConfirmationViewModelProtocol {
public:
    enum class Action { yes, no };

    // An empty application name is kept as none.
    SignInConfirmationViewModel(std::shared_ptr<const VelkAccount> account, std::optional<std::string> appName,
                                bool readOnly, bool uvFlow);

    const std::optional<std::string>& appName() const override { return appName_; }
    bool readOnly() const override { return readOnly_; }
    const VelkAccount& account() const override { return *account_; }
    bool uvFlow() const override { return uvFlow_; }
    // "useTouchIDToVerifyItsYou" while verifying, else "areYouTryingToSignIn"; looked up at each read.
    QString title() const override;

    void yes() override { send(Action::yes); }
    void no() override { send(Action::no); }

    std::function<void(Action)> handler;

private:
    void send(Action action) const {
        if (handler) handler(action);
    }

    std::optional<std::string> appName_;
    bool readOnly_;
    std::shared_ptr<const VelkAccount> account_;
    bool uvFlow_;
};

}  // namespace quarnel
