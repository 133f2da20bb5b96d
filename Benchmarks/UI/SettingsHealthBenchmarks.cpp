// What the settings and device-health screens cost once the machine's facts and the judgement are at hand
// (scripted managers that answer at once): the health model from construction to its published evaluation, the
// health screen from construction to its first paint with the rows, and the settings' device-health link to the
// painted health screen. BM_EmptyNoticeSizedWidgetFirstPaint, in the same run, is the floor of a 600 x 540 paint.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>

#include <memory>

#include <benchmark/benchmark.h>

#include "../../Authenticator/Tests/UI/DeviceHealthFakes.h"
#include "../../Authenticator/Tests/UI/SettingsFakes.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"
#include "Authenticator/View/Settings/SettingsExView.h"
#include "Platform/UserDefaults.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace {

using quarnel::DeviceHealthView;
using quarnel::DeviceHealthViewModel;

void paint(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// The worker's answer reaches the model through the main queue.
void runUntilLoaded(const DeviceHealthViewModel& model) {
    while (!model.healthStatusLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::shared_ptr<quarnel::SettingsViewModel> settingsModel() {
    return std::make_shared<quarnel::SettingsViewModel>(
        nullptr, std::make_shared<quarnel::uitest::FakeApplication>(),
        std::make_shared<quarnel::uitest::FakeSettingsStorage>(platform::ValueDictionary{}),
        std::make_shared<quarnel::uitest::FakeConfig>(true), std::make_shared<quarnel::uitest::FakeEnrollmentManager>(1),
        std::make_shared<quarnel::AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                      platform::UserDefaults::standard(),
                                                      std::make_shared<velk::logger::testing::RecordingLogger>()));
}

void BM_DeviceHealthModelConstructionToPublished(benchmark::State& state) {
    quarnel::uitest::FakeHealthModelFactory factory;
    for (auto _ : state) {
        const auto model = factory.makeModel();
        runUntilLoaded(*model);
        factory.made.clear();
    }
}
BENCHMARK(BM_DeviceHealthModelConstructionToPublished);

void BM_DeviceHealthScreenMadeAndFirstPaintedWithRows(benchmark::State& state) {
    quarnel::uitest::FakeHealthModelFactory factory;
    const auto settings = settingsModel();
    for (auto _ : state) {
        DeviceHealthView view(settings, factory.makeModel());
        view.resize(600, 540);
        runUntilLoaded(*view.healthViewModel());
        paint(view);
        factory.made.clear();
    }
}
BENCHMARK(BM_DeviceHealthScreenMadeAndFirstPaintedWithRows);

void BM_SettingsToDeviceHealthPainted(benchmark::State& state) {
    const auto factory = std::make_shared<quarnel::uitest::FakeHealthModelFactory>();
    const auto settings = settingsModel();
    quarnel::SettingsExView view(settings, factory);
    view.resize(600, 540);
    paint(view);
    auto* link = view.findChild<QAbstractButton*>(QStringLiteral("ViewDeviceHealthButton"));
    for (auto _ : state) {
        link->click();
        runUntilLoaded(*view.deviceHealthView()->healthViewModel());
        paint(view);
        state.PauseTiming();
        settings->back();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        factory->made.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SettingsToDeviceHealthPainted);

}  // namespace
