#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <deque>
#include <mutex>

#include "Platform/Dispatch.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace quarnel::testing {

// Qt deletes a posted event on the main thread after delivering it, and hands it over under a lock that
// ThreadSanitizer cannot see: the hand-over is told to it here, so the worker's allocation is ordered before the
// main thread's deletion.
inline void handingOver([[maybe_unused]] QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
}
inline void takingOver([[maybe_unused]] QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#endif
}

// The main queue on Qt's event loop, like the application's executor, except that the work items travel through
// a queue under a std::mutex and Qt only wakes the main thread. Qt hands its queued calls over under its own lock,
// which ThreadSanitizer does not see, so it would report every work item handed through Qt as a race.
class HandoffMainExecutor final : public QObject, public platform::MainExecutor {
public:
    void post(platform::DispatchWork work) override {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
        }
        auto* wakeUp = new QEvent(QEvent::User);
        handingOver(wakeUp);
        QCoreApplication::postEvent(this, wakeUp);
    }

    bool isMainThread() const override { return QThread::currentThread() == thread(); }

protected:
    // Qt routes the wake-up here; the event itself carries nothing, so only the queue carries data between threads.
    void customEvent(QEvent* wakeUp) override {
        takingOver(wakeUp);
        std::deque<platform::DispatchWork> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(pending_);
        }
        for (auto& work : ready) work();
    }

private:
    std::mutex mutex_;
    std::deque<platform::DispatchWork> pending_;
};

}  // namespace quarnel::testing
