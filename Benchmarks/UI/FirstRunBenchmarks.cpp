// The first-run road as the user walks it: welcome, explanation, sign-in URL and browser wait, each loaded,
// bound, set up, pushed onto the main window's screen stack and painted; and the main window's first paint
// showing the welcome screen, against an empty window painted once in the same run.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QWidget>
#include <memory>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"
#include "Authenticator/ViewController/WindowController.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkVolatileConfig.h"
#include "Platform/UserDefaults.h"

namespace {

using namespace quarnel;

void paint(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// The settings the explanation reads, in memory: the benchmark measures the screens, not the disk.
class MemorySettings : public SettingsStorageProtocol {
public:
    MemorySettings()
        : collection_(velk::config::VelkConfigCollection::createWithConfigsInPriorityOrder(
              {std::make_shared<velk::config::VelkVolatileConfig>("user-defaults-config",
                                                                  platform::ValueDictionary{})})) {}
    const std::shared_ptr<velk::config::VelkConfigCollection>& configCollection() const override { return collection_; }
    void storeAppearance(Appearance) override {}
    void storeReportingToggle(bool) override {}
    void migrateIfNeeded() override {}

private:
    std::shared_ptr<velk::config::VelkConfigCollection> collection_;
};

template <class View>
void show(WindowContentView& stack, typename View::ViewModel model) {
    auto view = loadFromNib<View>(std::move(model));
    if (!view) return;
    stack.push(view.release(), false);
    paint(stack);
}

void BM_FirstRunRoadFourScreens(benchmark::State& state) {
    const auto settings = std::make_shared<MemorySettings>();
    const auto logger = std::make_shared<quarnel::testing::WaitingLogger>();
    const auto admin = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                            platform::UserDefaults::standard(), logger);
    const auto metrics = std::make_shared<quarnel::testing::RecordingMetrics>();
    for (auto _ : state) {
        WindowContentView stack;
        stack.resize(600, 540);
        show<NewEnrollmentWelcomeView>(stack, std::make_shared<NewEnrollmentWelcomeViewModel>());
        show<SignInUsingQuarnelView>(stack, std::make_shared<SignInUsingQuarnelViewModel>(settings, nullptr, admin));
        show<EnterOrgURLView>(stack, std::make_shared<EnterOrgURLViewModel>(admin, logger, metrics));
        show<CheckYourBrowserView>(stack, std::make_shared<CheckYourBrowserViewModel>());
        if (stack.history().size() != 3) {
            state.SkipWithError("a screen did not load");
            return;
        }
    }
}
BENCHMARK(BM_FirstRunRoadFourScreens);

void BM_EmptyWindowFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        window.resize(600, 540);
        paint(window);
    }
}
BENCHMARK(BM_EmptyWindowFirstPaint);

void BM_MainWindowWithWelcomeFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        auto window = loadWindowController<MainWindowController>();
        auto welcome = loadFromNib<NewEnrollmentWelcomeView>(std::make_shared<NewEnrollmentWelcomeViewModel>());
        if (!window || !window->contentView || !welcome) {
            state.SkipWithError("the main window or the welcome screen did not load");
            return;
        }
        window->contentView->push(welcome.release(), false);
        window->resize(600, 540);
        paint(*window);
    }
}
BENCHMARK(BM_MainWindowWithWelcomeFirstPaint);

}  // namespace
