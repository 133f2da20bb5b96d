#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"

#include <QString>

#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

// What the account flows (details, removal, user verification) share: their messages, usage contexts, the wait
// for the laptop lid and the browser wait. Main thread.
namespace account_flow {

enum class MessageStyle { success, error };

// A banner over the main window that reports how an operation went.
void showMessage(const std::shared_ptr<MainWindowProviderProtocol>& mainWindow, MessageStyle style,
                 const QString& text);

// A usage context for the scenario, copying the base context when there is one, made now (a shared scenario restarts
// now); once the stores have read the account's user and org records off the main queue, it names them and made
// runs with it, on the main queue.
void makeContext(ScenarioName scenarioName, const Context* baseContext, const VelkAccount& account,
                 const std::shared_ptr<OrgStorageProtocol>& orgStorage,
                 const std::shared_ptr<UserDataStorageProtocol>& userDataStorage,
                 std::function<void(std::shared_ptr<Context>)> made);

// Parks a task with the biometrics manager under a fresh key until the lid opens: then onLidOpen runs on the main
// queue. Cancelling the task takes it off the manager's table (the manager is held weakly).
std::shared_ptr<BiometricLidOpenTaskProtocol> addLidOpenTask(
    const std::shared_ptr<BiometricManagerProtocol>& biometricsManager, std::function<void()> onLidOpen);

// Shows the wait for the browser sign-in. Going back pops it and ends the sign-in; its return to the window runs
// onReappear when one is given.
void showCheckYourBrowser(ScreenPresenter& presenter, std::function<void()> onDismiss,
                          std::function<void()> onReappear);

}  // namespace account_flow
}  // namespace quarnel
