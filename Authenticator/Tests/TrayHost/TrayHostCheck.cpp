// Puts the application's tray item up on a real display and runs until its quit entry is chosen: a tray host
// (IntegrationTests/peers/tray_watcher.py) reads the item's menu over D-Bus and clicks the entry. Exits 0 only
// when the quit entry ended the run, 2 when nothing did within the bound.
#include <QApplication>
#include <QTimer>
#include <memory>

#include "Authenticator/Coordinators/StatusBarHandlingCoordinator.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/View/Kit/QtMainExecutor.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace {

// Quits the event loop as the application's quit does, and remembers that it was asked to.
class QuittingApplication final : public quarnel::ApplicationProtocol {
public:
    std::optional<quarnel::ColorScheme> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<quarnel::ColorScheme>) override {}
    void activate(bool) override {}
    void terminate(const void*) override {
        quitByMenu = true;
        QCoreApplication::quit();
    }
    bool quitByMenu = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<quarnel::QtMainExecutor>());
    if (!quarnel::installTextCatalogue()) return 3;
    auto quitting = std::make_shared<QuittingApplication>();
    auto tray = std::make_shared<quarnel::StatusBarHandlingCoordinator>(
        quitting, "Quarnel", std::make_shared<quarnel::testing::FakeCoordinatorProvider>(),
        std::make_shared<velk::logger::testing::RecordingLogger>(),
        quarnel::StatusBarHandlingCoordinator::WindowPresenters{});
    tray->start();
    QTimer::singleShot(30'000, &application, [] { QCoreApplication::exit(2); });
    const int code = QApplication::exec();
    return quitting->quitByMenu ? 0 : (code ? code : 1);
}
