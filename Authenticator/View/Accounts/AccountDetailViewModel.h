#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/View/Kit/AlertOverlay.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

enum class AccountDetailAction { back, setAsDefault, updateUV, removeAccount };

// What the account details show, derived afresh from the account at every read, and the choices they report.
// Main thread.
class AccountDetailViewModelProtocol {
public:
    virtual ~AccountDetailViewModelProtocol() = default;

    virtual const AccountListItem& info() const = 0;
    // None for the only account of its org; otherwise whether it is its org's default.
    virtual std::optional<bool> isDefault() const = 0;
    virtual std::optional<QString> defaultStatusTooltip() const = 0;
    virtual std::optional<QString> updateUVDisabledTooltipText() const = 0;
    virtual QString updateUVButtonTitle() const = 0;
    // Primary for a reset enrollment, or with a key and a preferredUVNotEnabled sign in the row's user record
    // (current or dismissed).
    virtual bool updateUVButtonIsPrimary() const = 0;
    // The fingerprint setting can be changed unless the org requires the key the account has.
    virtual bool isUpdateUVEnabled() const = 0;
    // The warning banner, if the account needs one; reads the fingerprint reader's state.
    virtual std::optional<AlertOverlayViewModel> alertViewModel() = 0;
    virtual void setOnRefresh(std::function<void()> onRefresh) = 0;
    // Hands the action to the handler; nothing without one.
    virtual void send(AccountDetailAction action) = 0;
};

// The account details' model over one row of the account list. The flow that shows it may change the row's
// records (info()) and then refresh().
class AccountDetailViewModel final : public AccountDetailViewModelProtocol,
                                     public std::enable_shared_from_this<AccountDetailViewModel> {
public:
    static constexpr const char* kUVRequiredWarningIdentifier = "uvRequiredWarningMessage";

    AccountDetailViewModel(AccountListItem info, std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                           std::shared_ptr<UserDataStorageProtocol> userDataStorage);

    const AccountListItem& info() const override { return info_; }
    AccountListItem& info() { return info_; }
    std::optional<bool> isDefault() const override;
    std::optional<QString> defaultStatusTooltip() const override;
    std::optional<QString> updateUVDisabledTooltipText() const override;
    QString updateUVButtonTitle() const override;
    bool updateUVButtonIsPrimary() const override;
    bool isUpdateUVEnabled() const override;
    std::optional<AlertOverlayViewModel> alertViewModel() override;
    void setOnRefresh(std::function<void()> onRefresh) override;
    void send(AccountDetailAction action) override;

    void setHandler(std::function<void(AccountDetailAction)> handler);
    // Runs the view's set-up again.
    void refresh();

private:
    bool isReset() const;
    bool uvKeyRequiredByOrg() const;
    void dismissPreferredUVWarning();

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    AccountListItem info_;
    const std::shared_ptr<BiometricManagerProtocol> biometricsManager_;
    const std::shared_ptr<UserDataStorageProtocol> userDataStorage_;
    std::function<void()> onRefresh_;
    std::function<void(AccountDetailAction)> handler_;
    // The fingerprint reader's state, read once when the view attaches; none until it has been read.
    bool touchIDStateRequested_ = false;
    std::optional<TouchIDState::Case> touchIDState_;
};

}  // namespace quarnel
