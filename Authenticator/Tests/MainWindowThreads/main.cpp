// The main window's thread rules, in a binary of their own that the ThreadSanitizer build also runs: one
// QApplication on the offscreen platform, with the main queue on Qt's event loop.
#include <QApplication>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "Authenticator/Testing/HandoffMainExecutor.h"
#include "Platform/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<quarnel::testing::HandoffMainExecutor>());
    return RUN_ALL_TESTS();
}
