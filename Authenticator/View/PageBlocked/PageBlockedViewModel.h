#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Platform/Date.h"
#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

// The model of the notice that a sign-in was refused because the page that asked for it may be phishing: the
// page's host and when it happened. It may be made on any thread; it lives on the main thread, where its one
// refresh runs and its properties change.
class PageBlockedViewModel : public QObject, public std::enable_shared_from_this<PageBlockedViewModel> {
    Q_OBJECT
    Q_PROPERTY(QString host READ host NOTIFY hostChanged)
    Q_PROPERTY(QString occurred READ occurred NOTIFY occurredChanged)

    struct Passkey {};

public:
    // "justNow" turns into the date after a minute; the notice looks again once, a little later.
    static constexpr std::chrono::seconds kRefreshDelay{63};

    // origin: the blocking request's "Origin" field as received (empty when there was none); date: when the
    // block happened. Schedules the one refresh of occurred on the main queue, which holds the model weakly.
    // The clock must outlive the model.
    static std::shared_ptr<PageBlockedViewModel> make(const QString& origin, platform::Date date,
                                                      std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                                      const platform::Clock& clock = platform::Clock::system());
    PageBlockedViewModel(Passkey, const QString& origin, platform::Date date,
                         std::shared_ptr<MainWindowProviderProtocol> mainWindow, const platform::Clock& clock);

    // The host of the origin read as a URL; the origin itself, unchanged, when it is no URL or has no host.
    QString host() const { return host_; }
    // When the block happened, as relativeTimeText says it.
    QString occurred() const { return occurred_; }
    platform::Date date() const { return date_; }

    // The Close button: the main window goes back one screen, away from the notice. Nothing without a window.
    void close();

    // The host shown for an origin (see host()).
    static QString hostOf(const QString& origin);

Q_SIGNALS:
    void hostChanged(const QString& host);
    void occurredChanged(const QString& occurred);

private:
    void refresh();

    const platform::SequenceChecker onMain_{platform::DispatchQueue::main()};
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const platform::Date date_;
    const platform::Clock* clock_;
    QString host_;
    QString occurred_;
};

}  // namespace quarnel
