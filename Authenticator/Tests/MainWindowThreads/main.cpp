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

namespace {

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
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

    bool isMainThread() const override { return QThread::currentThread() == thread(); }

protected:
    // Qt routes the wake-up here; the event itself is not read, so only the queue carries data between threads.
    void customEvent(QEvent* /*wakeUp*/) override {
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
