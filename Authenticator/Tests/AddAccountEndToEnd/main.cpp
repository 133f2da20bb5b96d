// The add-account road runs inside one QApplication on the offscreen platform, with the process services the
// application installs at its start: the main queue on Qt's event loop, the English catalogue, Qt's image decoder,
// the enrollment manager's service makers and every screen's registration.

#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Authenticator/Testing/HandoffMainExecutor.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/AddAccount/AddAccountScreens.h"
#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Authenticator/View/SignIn/SignInScreens.h"
#include "Authenticator/View/Welcome/WelcomeScreens.h"
#include "Platform/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<quarnel::testing::HandoffMainExecutor>());
    if (!quarnel::installTextCatalogue()) return 3;
    quarnel::ImageDecoderProtocol::setShared(std::make_shared<quarnel::QtImageDecoder>());
    quarnel::registerWelcomeScreens();
    quarnel::registerAddAccountScreens();
    quarnel::registerSignInScreens();
    quarnel::registerRecoveryScreens();
    quarnel::registerAccountViews();
    return RUN_ALL_TESTS();
}
