#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Platform/ThreadChecks.h"
#include "Platform/UserDefaults.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// What the account list asks of the flow that shows it.
struct AccountsListAction {
    enum class Kind { selectAccount, addAccount, showDeviceHealth, showSettings };
    Kind kind;
    // The clicked row's item; only selectAccount carries one.
    std::shared_ptr<const AccountListItem> item;

    static AccountsListAction selectAccount(std::shared_ptr<const AccountListItem> item) {
        return {Kind::selectAccount, std::move(item)};
    }
    static AccountsListAction of(Kind kind) { return {kind, nullptr}; }
};

// What the account list shows and the choices it reports. Main thread.
class AccountsListViewModelProtocol {
public:
    virtual ~AccountsListViewModelProtocol() = default;

    // The rows, read afresh at each call.
    virtual AccountListItems accounts() const = 0;
    virtual bool isDeviceHealthBadgeHidden() const = 0;
    // The administrator's "device_health_discoverability_enabled", when one is set.
    virtual std::optional<bool> deviceHealthDiscoverability() const = 0;
    // Runs the view's set-up again once the badge answer is in; set by the view.
    virtual void setOnRefresh(std::function<void()> onRefresh) = 0;
    // Hands the action to the handler; nothing without one.
    virtual void send(AccountsListAction action) = 0;
};

// The account list's model: the merged accounts, and the device-health badge, which shows once the health manager
// says the device has issues. Made on the main queue; the badge task gathers the device's attributes and asks the
// health manager on a worker, holding the model until the answer, and the answer lands on the main queue.
class AccountsListViewModel final : public AccountsListViewModelProtocol,
                                    public std::enable_shared_from_this<AccountsListViewModel> {
    struct Passkey {};

public:
    static constexpr const char* kDeviceHealthDiscoverabilityKey = "device_health_discoverability_enabled";

    using Handler = std::function<void(AccountsListAction)>;

    // Starts the user-verification sync of every listed account and the badge task.
    static std::shared_ptr<AccountsListViewModel> make(
        std::shared_ptr<SyncManagerProtocol> syncManager, std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
        std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager,
        std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager,
        std::shared_ptr<AccountListProtocol> accountList, std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
        std::shared_ptr<platform::UserDefaults> userDefaults);

    AccountsListViewModel(Passkey, std::shared_ptr<SyncManagerProtocol> syncManager,
                          std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                          std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager,
                          std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager,
                          std::shared_ptr<AccountListProtocol> accountList,
                          std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                          std::shared_ptr<platform::UserDefaults> userDefaults);

    AccountListItems accounts() const override;
    bool isDeviceHealthBadgeHidden() const override;
    std::optional<bool> deviceHealthDiscoverability() const override;
    void setOnRefresh(std::function<void()> onRefresh) override;
    void send(AccountsListAction action) override;

    void setHandler(Handler handler);
    // The attributes the badge was judged on; none until the answer is in.
    const std::optional<DeviceAttributes>& deviceAttributes() const;

private:
    void start();
    void showBadgeAnswer(DeviceAttributes attributes, bool hasHealthIssues);

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const std::shared_ptr<SyncManagerProtocol> syncManager_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager_;
    const std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager_;
    const std::shared_ptr<AccountListProtocol> accountList_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<platform::UserDefaults> userDefaults_;

    // Main queue only.
    std::optional<DeviceAttributes> deviceAttributes_;
    bool isDeviceHealthBadgeHidden_ = true;
    std::function<void()> onRefresh_;
    Handler handler_;
};

}  // namespace quarnel
