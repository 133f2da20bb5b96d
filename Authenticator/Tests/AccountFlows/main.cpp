// The account flows run inside one QApplication on the offscreen platform, with the main queue on Qt's event loop
// (its hand-overs told to ThreadSanitizer) and the English catalogue, as in the application.
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Authenticator/Testing/HandoffMainExecutor.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<quarnel::testing::HandoffMainExecutor>());
    if (!quarnel::installTextCatalogue()) return 3;
    return RUN_ALL_TESTS();
}
