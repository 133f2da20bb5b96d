/*
 * Supplies the account list screen with its rows and its device-health badge, and passes the
 * user's choices to a handler. make builds the model and then starts it, which launches the
 * user-verification sync and a background task that gathers device attributes and asks the health
 * manager about them. The answer hops back to the main queue, is stored, and triggers the view's
 * refresh callback. Rows are not cached here; they are read from the account list on demand.
 */
#include "Authenticator/View/Accounts/AccountsListViewModel.h"

#include "Authenticator/Manager/Metrics/Context.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

std::shared_ptr<AccountsListViewModel> AccountsListViewModel::make(
    std::shared_ptr<SyncManagerProtocol> syncManager, std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
    std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager,
    std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager, std::shared_ptr<AccountListProtocol> accountList,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log, std::shared_ptr<platform::UserDefaults> userDefaults) {
    // std::make_shared needs a public constructor, so the private Passkey type in its signature
    // steers callers to make instead.
    auto model = std::make_shared<AccountsListViewModel>(
        Passkey{}, std::move(syncManager), std::move(velkConfig), std::move(deviceAttributeManager),
        std::move(deviceHealthManager), std::move(accountList), std::move(log), std::move(userDefaults));
    // start calls shared_from_this, which works only once a shared_ptr owns the model, so it
    // cannot run inside the constructor.
    model->start();
    return model;
}

AccountsListViewModel::AccountsListViewModel(Passkey, std::shared_ptr<SyncManagerProtocol> syncManager,
                                             std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                             std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager,
                                             std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager,
                                             std::shared_ptr<AccountListProtocol> accountList,
                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                             std::shared_ptr<platform::UserDefaults> userDefaults)
    : syncManager_(std::move(syncManager)),
      velkConfig_(std::move(velkConfig)),
      deviceAttributeManager_(std::move(deviceAttributeManager)),
      deviceHealthManager_(std::move(deviceHealthManager)),
      accountList_(std::move(accountList)),
      log_(std::move(log)),
      userDefaults_(std::move(userDefaults)) {}

void AccountsListViewModel::start() {
    onMain_.check();
    std::vector<std::shared_ptr<VelkAccount>> accounts;
    for (const auto& item : accountList_->accounts()) accounts.push_back(item->account);
    syncManager_->syncUVSettingAndUpdateWarningSignForAllAccounts(std::move(accounts), {});

    // The attributes are system reads (fingerprint reader, lid, accounts service) and the badge is their only
    // reader, so they are gathered on the queue of such reads too. The task holds the model until the health answer
    // is in.
    deviceAttributesQueue()->async([self = shared_from_this()] {
        const Context context(ScenarioName::healthCheckUI, nullptr);
        auto attributes = gatherDeviceAttributes(*self->deviceAttributeManager_, context);
        auto health = self->deviceHealthManager_;
        // The closure keeps its own copy of the attributes so that the answer can be stored with
        // the very values it was judged on. It is written for a single call, which moves them out
        // and empties self.
        health->hasHealthIssues(attributes, [self, attributes](bool hasHealthIssues) mutable {
            // The hop to the main queue carries a weak pointer, so a waiting answer does not by
            // itself keep the model alive.
            platform::bindToOwner(std::weak_ptr<AccountsListViewModel>(self), platform::DispatchQueue::main(),
                                  [](AccountsListViewModel& model, DeviceAttributes gathered, bool issues) {
                                      model.showBadgeAnswer(std::move(gathered), issues);
                                  })(std::move(attributes), hasHealthIssues);
            // Letting go here ends this closure's hold on the model even if the manager keeps the
            // callback object afterwards.
            self.reset();
        });
    });
}

// Both fields are stored before the callback runs, because the view's set-up reads the badge state
// back from the model. With no callback set, the answer waits in the fields for the next set-up.
void AccountsListViewModel::showBadgeAnswer(DeviceAttributes attributes, bool hasHealthIssues) {
    onMain_.check();
    deviceAttributes_ = std::move(attributes);
    isDeviceHealthBadgeHidden_ = !hasHealthIssues;
    if (onRefresh_) onRefresh_();
}

AccountListItems AccountsListViewModel::accounts() const {
    return accountList_->accounts();
}

bool AccountsListViewModel::isDeviceHealthBadgeHidden() const {
    onMain_.check();
    return isDeviceHealthBadgeHidden_;
}

// Absence is kept apart from false: no defaults store or no stored value gives nullopt, so the
// caller picks the default, while a stored false comes back as false.
std::optional<bool> AccountsListViewModel::deviceHealthDiscoverability() const {
    if (!userDefaults_ || !userDefaults_->hasValue(kDeviceHealthDiscoverabilityKey)) return std::nullopt;
    return userDefaults_->boolForKey(kDeviceHealthDiscoverabilityKey);
}

// There is one slot, so a new callback replaces the previous one, and an empty function turns
// refreshes off.
void AccountsListViewModel::setOnRefresh(std::function<void()> onRefresh) {
    onMain_.check();
    onRefresh_ = std::move(onRefresh);
}

void AccountsListViewModel::setHandler(Handler handler) {
    onMain_.check();
    handler_ = std::move(handler);
}

void AccountsListViewModel::send(AccountsListAction action) {
    onMain_.check();
    if (handler_) handler_(std::move(action));
}

const std::optional<DeviceAttributes>& AccountsListViewModel::deviceAttributes() const {
    onMain_.check();
    return deviceAttributes_;
}

}  // namespace quarnel
