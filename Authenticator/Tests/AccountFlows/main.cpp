// The account flows' tests run inside one QApplication on the offscreen platform, so their view models and the
// error banners can be made, with the English catalogue for the texts. Each test drives its own main queue.
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Authenticator/View/Kit/Texts.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    if (!quarnel::installTextCatalogue()) return 3;
    return RUN_ALL_TESTS();
}
