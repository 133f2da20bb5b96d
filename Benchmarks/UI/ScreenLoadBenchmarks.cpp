// What a screen costs to show: loading its interface file, binding its view model, setting it up and painting
// it once, against an empty widget painted once in the same run.
#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "../SideBySide.h"
#include "BenchmarkScreenView.h"
#include "ui_BenchmarkScreenView.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/MeasuredLabel.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/QtMainExecutor.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/ViewController/AboutWindowController.h"
#include "Authenticator/ViewController/UserReportingWindowController.h"

void BenchmarkScreenView::loadInterfaceFile() {
    ui_.setUp(*this);
    connectOutlets(ui_->titleLabel, ui_->messageLabel, ui_->confirmButton, ui_->denyButton, ui_->backButton);
}

namespace {

void paintOnce(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

void emptyWidgetFirstPaint() {
    QWidget widget;
    widget.resize(480, 400);
    paintOnce(widget);
}

// False when the screen did not load.
bool screenLoadBindSetUpFirstPaint(const std::shared_ptr<BenchmarkViewModel>& model) {
    auto view = quarnel::loadFromNib<BenchmarkScreenView>(model);
    if (!view) return false;
    view->resize(480, 400);
    paintOnce(*view);
    return true;
}

// The floor of the screen itself: the widgets the loader makes for its interface file, made here by hand (no
// loader), bound, set up and painted once.
std::unique_ptr<BenchmarkScreenView> makeScreenByHand() {
    auto view = std::make_unique<BenchmarkScreenView>();
    view->setObjectName(QStringLiteral("BenchmarkScreenView"));
    auto* layout = new QVBoxLayout(view.get());
    const auto add = [&](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        layout->addWidget(widget);
        return widget;
    };
    auto* title = add(new quarnel::MeasuredLabel(view.get()), "titleLabel");
    auto* message = new quarnel::MeasuredLabel(view.get());
    message->setWordWrap(true);
    add(message, "messageLabel");
    auto* confirm = add(new quarnel::HoverButton(view.get()), "confirmButton");
    QObject::connect(confirm, &quarnel::HoverButton::clicked, view.get(), &BenchmarkScreenView::yesPressed);
    auto* deny = add(new quarnel::HoverButton(view.get()), "denyButton");
    auto* back = add(new quarnel::HoverButton(view.get()), "backButton");
    view->connectOutlets(title, message, confirm, deny, back);
    return view;
}

void handMadeScreenBindSetUpFirstPaint(const std::shared_ptr<BenchmarkViewModel>& model) {
    auto view = makeScreenByHand();
    view->bind(model);
    view->resize(480, 400);
    paintOnce(*view);
}

void BM_EmptyWidgetFirstPaint(benchmark::State& state) {
    for (auto _ : state) emptyWidgetFirstPaint();
}
BENCHMARK(BM_EmptyWidgetFirstPaint);

void BM_ScreenLoadBindSetUpFirstPaint(benchmark::State& state) {
    const auto model = std::make_shared<BenchmarkViewModel>();
    for (auto _ : state) {
        if (!screenLoadBindSetUpFirstPaint(model)) {
            state.SkipWithError("the screen did not load");
            return;
        }
    }
}
BENCHMARK(BM_ScreenLoadBindSetUpFirstPaint);

// The screen's whole cost against the empty widget's, rounds alternated: at most three times the empty widget.
// The hand-made column is the same screen without the loader: what the widgets themselves cost.
void BM_ScreenVsEmptyWidget(benchmark::State& state) {
    const auto model = std::make_shared<BenchmarkViewModel>();
    if (!screenLoadBindSetUpFirstPaint(model)) {
        state.SkipWithError("the screen did not load");
        return;
    }
    quarnel::benchmarks::runSideBySide(state, {.rounds = 41, .callsPerRound = 100, .goal = 3},
                                       quarnel::benchmarks::eachCall([&] { screenLoadBindSetUpFirstPaint(model); }),
                                       "hand_made",
                                       quarnel::benchmarks::eachCall([&] { handMadeScreenBindSetUpFirstPaint(model); }),
                                       quarnel::benchmarks::eachCall(emptyWidgetFirstPaint));
}
QUARNEL_SIDE_BY_SIDE(BM_ScreenVsEmptyWidget);

// The two halves of the screen's cost, to see where it goes.
void BM_ScreenLoadBindSetUp(benchmark::State& state) {
    const auto model = std::make_shared<BenchmarkViewModel>();
    for (auto _ : state) {
        auto view = quarnel::loadFromNib<BenchmarkScreenView>(model);
        benchmark::DoNotOptimize(view.get());
    }
}
BENCHMARK(BM_ScreenLoadBindSetUp);

void BM_ScreenRepaint(benchmark::State& state) {
    auto view = quarnel::loadFromNib<BenchmarkScreenView>(std::make_shared<BenchmarkViewModel>());
    view->resize(480, 400);
    for (auto _ : state) paintOnce(*view);
}
BENCHMARK(BM_ScreenRepaint);

// The satellite windows: load from the interface file, windowDidLoad, first paint; against the empty widget above.
template <class Controller>
void windowOpening(benchmark::State& state) {
    for (auto _ : state) {
        auto window = quarnel::loadWindowController<Controller>();
        if (!window) {
            state.SkipWithError("the window did not load");
            return;
        }
        paintOnce(*window);
    }
}

void BM_ReportWindowLoadDidLoadFirstPaint(benchmark::State& state) {
    windowOpening<quarnel::UserReportingWindowController>(state);
}
BENCHMARK(BM_ReportWindowLoadDidLoadFirstPaint);

void BM_AboutWindowLoadDidLoadFirstPaint(benchmark::State& state) {
    windowOpening<quarnel::AboutWindowController>(state);
}
BENCHMARK(BM_AboutWindowLoadDidLoadFirstPaint);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const auto font = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (font >= 0) QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font).front(), 13));
    platform::MainQueue::setExecutor(std::make_shared<quarnel::QtMainExecutor>());
    (void)quarnel::installTextCatalogue();  // a missing catalogue shows keys; the timing is the same
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
