#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"

namespace quarnel {

namespace {

bool runMainLoopUntil(const std::atomic<bool>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done) {
        if (timer.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What a worker sees right after each call is what the call did: the calls ran on the main thread and were over
// before they returned.
TEST(WindowThreadTests, everyOperationCalledFromAWorkerHasFinishedWhenItReturns) {
    MainWindowProvider provider;
    auto* a = new QWidget;
    auto* b = new QWidget;
    auto overlay = std::make_unique<QLabel>(QStringLiteral("Saved"));
    auto* overlayView = overlay.get();

    std::vector<bool> seen;
    std::atomic<bool> done = false;
    platform::DispatchQueue::global()->async([&] {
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
        done = true;
    });
    ASSERT_TRUE(runMainLoopUntil(done));
    EXPECT_EQ(seen, std::vector<bool>(5, true));
    EXPECT_EQ(provider.windowController()->contentView->presented(), nullptr);
}

}  // namespace

}  // namespace quarnel
