// What the declarative screens cost: the page-blocked notice made and painted once (it appears while a sign-in
// fails), and one frame of the spinner, against an empty widget of the same size painted the same way.
#include <QImage>
#include <QWidget>

#include <memory>

#include <benchmark/benchmark.h>

#include "Authenticator/View/PageBlocked/PageBlockedView.h"
#include "Authenticator/View/Styles/Spinner.h"

namespace {

void paint(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

void BM_EmptyNoticeSizedWidgetFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        QWidget widget;
        widget.resize(600, 540);
        paint(widget);
    }
}
BENCHMARK(BM_EmptyNoticeSizedWidgetFirstPaint);

void BM_PageBlockedNoticeMadeAndFirstPainted(benchmark::State& state) {
    for (auto _ : state) {
        quarnel::PageBlockedView view(quarnel::PageBlockedViewModel::make(
            QStringLiteral("https://phishing.example:8443"), platform::Date::now(), nullptr));
        view.resize(600, 540);
        paint(view);
    }
}
BENCHMARK(BM_PageBlockedNoticeMadeAndFirstPainted);

void BM_EmptySpinnerSizedWidgetRepaint(benchmark::State& state) {
    QWidget widget;
    widget.resize(quarnel::SpinnerView().sizeHint());
    for (auto _ : state) paint(widget);
}
BENCHMARK(BM_EmptySpinnerSizedWidgetRepaint);

// One animation frame: new values, then the paint they cause.
void BM_SpinnerFrame(benchmark::State& state) {
    quarnel::SpinnerView spinner;
    spinner.resize(spinner.sizeHint());
    double progress = 0;
    for (auto _ : state) {
        progress = progress >= 1 ? 0 : progress + 1.0 / 90;
        spinner.setValues(progress, 360 * progress);
        paint(spinner);
    }
}
BENCHMARK(BM_SpinnerFrame);

}  // namespace
