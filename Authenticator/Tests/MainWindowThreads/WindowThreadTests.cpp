#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"

namespace quarnel {

namespace {

[[maybe_unused]] bool runMainLoopUntil(const std::atomic<bool>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done) {
        if (timer.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Every operation of the window and its stack is done when it returns on the main thread, and a worker never
// waits for one: the window lives on the main queue, and a call from elsewhere is a thread-check failure.
TEST(WindowThreadTests, everyOperationOnTheMainThreadHasFinishedWhenItReturns) {
    MainWindowProvider provider;
    auto* a = new QWidget;
    auto* b = new QWidget;
    auto overlay = std::make_unique<QLabel>(QStringLiteral("Saved"));
    auto* overlayView = overlay.get();

    std::vector<bool> seen;
    provider.showWindow();
    auto* window = provider.windowController();
    seen.push_back(window && window->isVisible());
    const QObject* container = window->contentView.data();
    auto* stack = provider.windowContentView();
    stack->push(a, false);
    seen.push_back(a->parent() == container);
    stack->push(b, false);
    seen.push_back(a->parent() == nullptr && b->parent() == container);
    stack->pop(false);  // b leaves the stack; it is not touched here again
    seen.push_back(a->parent() == container);
    provider.showOverlay(std::move(overlay), {});
    seen.push_back(overlayView->parent() == container);
    provider.sendWindowToBack();
    stack->popToRoot(false);
    stack->popToTag("unknown", false);
    stack->remove(a);  // a leaves the stack too
    EXPECT_EQ(seen, std::vector<bool>(5, true));
    EXPECT_EQ(provider.windowController()->contentView->presented(), nullptr);
}

#ifndef NDEBUG

TEST(WindowThreadTests, aWorkerThatReachesForTheWindowFailsItsThreadCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainWindowProvider provider;
    provider.showWindow();
    auto* stack = provider.windowContentView();
    const auto fromAWorker = [](const std::function<void()>& call) {
        std::atomic<bool> done = false;
        platform::DispatchQueue::global()->async([&] {
            call();
            done = true;
        });
        (void)runMainLoopUntil(done);
    };
    EXPECT_DEATH(fromAWorker([&] { provider.showWindow(); }), "called off its home queue");
    EXPECT_DEATH(fromAWorker([&] { provider.sendWindowToBack(); }), "called off its home queue");
    EXPECT_DEATH(fromAWorker([&] { stack->push(new QWidget, false); }), "called off its home queue");
    EXPECT_DEATH(fromAWorker([&] { stack->popToRoot(false); }), "called off its home queue");
}

#endif

}  // namespace

}  // namespace quarnel
