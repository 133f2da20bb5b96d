/*
 * Gives the account flows their shared steps: result banners, named usage contexts, a cancellable
 * wait for the lid and the browser-wait screen. The functions keep no state of their own; whatever
 * must outlast a call is held by the callbacks, the task or the view model they create.
 */
#include "Authenticator/Coordinators/AccountFlowSupport.h"

#include <utility>

#include "Authenticator/Manager/ContextUtil.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Platform/Encoding.h"

namespace quarnel::account_flow {

void showMessage(const std::shared_ptr<MainWindowProviderProtocol>& mainWindow, MessageStyle style,
                 const QString& text) {
    // Success is shown in green with a success icon; the other style is shown in red with an
    // exclamation mark.
    if (style == MessageStyle::success) {
        EphemeralMessageOverlay::show(text, Palette::greenSuccess(), Palette::icoSuccess(), mainWindow);
    } else {
        EphemeralMessageOverlay::show(text, Palette::redButtonColor(), Palette::icoExclamation(), mainWindow);
    }
}

void makeContext(ScenarioName scenarioName, const Context* baseContext, const VelkAccount& account,
                 const std::shared_ptr<OrgStorageProtocol>& orgStorage,
                 const std::shared_ptr<UserDataStorageProtocol>& userDataStorage,
                 std::function<void(std::shared_ptr<Context>)> made) {
    auto context = std::make_shared<Context>(scenarioName, baseContext);
    // The callback holds the context, so it lives until the stores have answered even if the
    // caller keeps no reference to it.
    ContextUtil::nameAccount(context, account.orgId(), account.userId(), orgStorage, userDataStorage,
                             [context, made = std::move(made)] { made(context); });
}

std::shared_ptr<BiometricLidOpenTaskProtocol> addLidOpenTask(
    const std::shared_ptr<BiometricManagerProtocol>& biometricsManager, std::function<void()> onLidOpen) {
    // A fresh key for each task keeps two waits apart, so cancelling one leaves the other in
    // place.
    const auto key = platform::Uuid().uuidString();
    // The task refers to the manager weakly, so the two do not keep each other alive. If the
    // manager has gone by the time of the cancel, there is no table left to clean.
    auto task = std::make_shared<BiometricLidOpenTask>(
        std::move(onLidOpen), [manager = std::weak_ptr<BiometricManagerProtocol>(biometricsManager), key] {
            if (const auto held = manager.lock()) held->removeLidTask(key);
        });
    // The manager files the task on its own queue.
    biometricsManager->addLidTask(task, key);
    return task;
}

void showCheckYourBrowser(ScreenPresenter& presenter, std::function<void()> onDismiss,
                          std::function<void()> onReappear) {
    auto viewModel = std::make_shared<CheckYourBrowserViewModel>();
    viewModel->onDismiss = std::move(onDismiss);
    viewModel->onReappear = std::move(onReappear);
    pushViewFromNib<CheckYourBrowserView>(presenter, std::move(viewModel));
}

}  // namespace quarnel::account_flow
