#pragma once

#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "Authenticator/View/Kit/Palette.h"
#include "Platform/Dispatch.h"
#include "Platform/Testing/ManualDispatchClock.h"

namespace quarnel::uitest {

// Pointer reports as the window system would send them.
inline void enter(QWidget& widget) {
    const QPointF inside(widget.width() / 2.0, widget.height() / 2.0);
    QEnterEvent event(inside, inside, widget.mapToGlobal(inside));
    QCoreApplication::sendEvent(&widget, &event);
}

inline void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

inline void mouse(QWidget& widget, QEvent::Type type) {
    const QPointF inside(widget.width() / 2.0, widget.height() / 2.0);
    QMouseEvent event(type, inside, widget.mapToGlobal(inside), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

inline void press(QWidget& widget) { mouse(widget, QEvent::MouseButtonPress); }
inline void release(QWidget& widget) { mouse(widget, QEvent::MouseButtonRelease); }

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
using quarnel::contrastRatio;

// Runs the event loop until condition holds; false after the bound.
inline bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > bound.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Drives Qt's animations from a ManualDispatchClock: time moves only when the test advances it. Qt adds the
// time at which a driver starts to what the driver reports, so the driver counts from its own start.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    explicit ManualAnimationDriver(std::shared_ptr<platform::ManualDispatchClock> clock)
        : clock_(std::move(clock)), start_(clock_->now()) {
        install();
    }
    ~ManualAnimationDriver() override {
        // Qt stops a driver from its event loop once no animation is left; let it, so the next driver starts clean.
        runUntil([this] { return !isRunning(); }, std::chrono::seconds(1));
        uninstall();
    }

    // Qt starts newly registered animations from the event loop; true once they run on this driver's time.
    bool waitUntilStarted() {
        if (!runUntil([this] { return isRunning(); })) return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        advance();
        return true;
    }

    void advanceBy(std::chrono::milliseconds step) {
        clock_->advance(step);
        advance();
    }

    qint64 elapsed() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_).count();
    }

protected:
    void start() override {
        start_ = clock_->now();
        QAnimationDriver::start();
    }

private:
    std::shared_ptr<platform::ManualDispatchClock> clock_;
    platform::DispatchClock::TimePoint start_;
};

}  // namespace quarnel::uitest
