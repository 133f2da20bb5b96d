// The add-account road runs inside one QApplication on the offscreen platform, with the process services the
// application installs at its start: the main queue on Qt's event loop, the English catalogue, Qt's image decoder
// and the enrollment manager's service makers.

#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Authenticator/Testing/HandoffMainExecutor.h"
#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<quarnel::testing::HandoffMainExecutor>());
    if (!quarnel::installTextCatalogue()) return 3;
    quarnel::ImageDecoderProtocol::setShared(std::make_shared<quarnel::QtImageDecoder>());
    return RUN_ALL_TESTS();
}
