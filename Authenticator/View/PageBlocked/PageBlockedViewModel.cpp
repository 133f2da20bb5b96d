/*
 * Turns an origin and a block time into the two texts of the notice. Both are computed in the
 * constructor, so they can be read before any signal is emitted. The time text is computed once
 * more by refresh, which make schedules.
 */
#include "Authenticator/View/PageBlocked/PageBlockedViewModel.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include "Authenticator/View/PageBlocked/RelativeTimeText.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

std::shared_ptr<PageBlockedViewModel> PageBlockedViewModel::make(const QString& origin, platform::Date date,
                                                                 std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                                                 const platform::Clock& clock) {
    auto model = std::make_shared<PageBlockedViewModel>(Passkey{}, origin, date, std::move(mainWindow), clock);
    // Scheduled here and not in the constructor, because weak_from_this is empty until a shared
    // pointer owns the model.
    platform::DispatchQueue::main()->asyncAfter(
        kRefreshDelay, platform::bindToOwner(model->weak_from_this(), [](PageBlockedViewModel& self) { self.refresh(); }));
    return model;
}

PageBlockedViewModel::PageBlockedViewModel(Passkey, const QString& origin, platform::Date date,
                                           std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                           const platform::Clock& clock)
    : mainWindow_(std::move(mainWindow)),
      date_(date),
      clock_(&clock),
      host_(hostOf(origin)),
      occurred_(relativeTimeText(date, clock)) {
    // Made wherever the sign-in failed; observed and refreshed on the main thread.
    if (const auto* application = QCoreApplication::instance(); application && thread() != application->thread()) {
        // A QObject can be moved only from the thread it belongs to, which during construction is
        // the current one.
        moveToThread(application->thread());
    }
}

QString PageBlockedViewModel::hostOf(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    // A bare host name without a scheme parses as a path with no host, so it comes back whole. An
    // empty origin stays empty.
    if (!url.isValid() || url.host().isEmpty()) return origin;
    return url.host();
}

void PageBlockedViewModel::refresh() {
    onMain_.check();
    const auto text = relativeTimeText(date_, *clock_);
    // A date 10 seconds ahead of the clock is 53 seconds old after the delay of 63, so the text is
    // still the same and no signal goes out.
    if (text == occurred_) return;
    occurred_ = text;
    emit occurredChanged(occurred_);
}

void PageBlockedViewModel::close() {
    onMain_.check();
    if (!mainWindow_) return;
    if (auto* contentView = mainWindow_->windowContentView()) contentView->pop(false);
}

}  // namespace quarnel
