// The kit's tests run inside one QApplication on the offscreen platform, with the main queue on Qt's event
// loop, the English catalogue and one pinned font, so text measurements are the same on every machine. Each
// process has a private home.
#include <QApplication>
#include <QFontDatabase>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Authenticator/View/Kit/KitStyle.h"
#include "Authenticator/View/Kit/QtMainExecutor.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Dispatch.h"
#include "Authenticator/View/Kit/Texts.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The screens read the standard defaults, and the tests run in parallel processes: each has a home of its own,
    // so one test's defaults never change under another's.
    const quarnel::testsupport::PrivateXdgHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const auto font = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (font < 0) return 2;  // fonts-dejavu-core is a test dependency
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font).front(), 13));
    quarnel::KitStyle::install();
    platform::MainQueue::setExecutor(std::make_shared<quarnel::QtMainExecutor>());
    if (!quarnel::installTextCatalogue()) return 3;
    return RUN_ALL_TESTS();
}
