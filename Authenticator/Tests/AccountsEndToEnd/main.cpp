// The account flows end to end run inside one QApplication on the offscreen platform, with the process set up as
// the application sets itself up at launch: the main queue on Qt's event loop, the text catalogue, the image
// decoder and every screen registered.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "Authenticator/AppDelegate.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    quarnel::AppDelegate::installProcessServices();
    return RUN_ALL_TESTS();
}
