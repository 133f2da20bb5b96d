// The main window's thread rules, in a binary of their own that the ThreadSanitizer build also runs: one
// QApplication on the offscreen platform, with the main queue on Qt's event loop.
#include <QApplication>
#include <QEvent>
#include <QThread>

#include <cstdlib>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "Platform/Dispatch.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Qt deletes a posted event on the main thread after delivering it, and hands it over under a lock that
// ThreadSanitizer cannot see: the hand-over is told to it here, so the worker's allocation is ordered before the
// main thread's deletion.
void handingOver([[maybe_unused]] QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
}
void takingOver([[maybe_unused]] QEvent* event) {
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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<HandoffMainExecutor>());
    return RUN_ALL_TESTS();
}
