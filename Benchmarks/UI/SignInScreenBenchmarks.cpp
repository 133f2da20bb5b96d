// The consent step as the user waits for it during every sign-in: the confirmation screen loaded, set up, pushed
// onto the main window's container and painted; then the answer, which pushes the signing-in screen over it and
// paints again. Against an empty widget of the same size pushed and painted the same way, in the same run.
#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <memory>

#include <benchmark/benchmark.h>

#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/SignIn/SignInConfirmationView.h"
#include "Authenticator/View/SignIn/SigningInView.h"
#include "Authenticator/View/WindowContentView.h"

namespace {

constexpr QSize kWindowSize(600, 540);

void paint(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// Between iterations, untimed: back to the first screen, and the released screens deleted as the event loop would.
void reset(benchmark::State& state, quarnel::WindowContentView& container) {
    state.PauseTiming();
    container.popToRoot(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
}

std::shared_ptr<quarnel::SignInConfirmationViewModel> confirmation() {
    auto account = std::make_shared<const quarnel::VelkAccount>(
        "u1", "Ada Lovelace", "ada@acme.example.com", true, "o1", "acme.example.com", quarnel::Image(),
        platform::Bytes(), std::nullopt, false);
    return std::make_shared<quarnel::SignInConfirmationViewModel>(account, "Mail", false, false);
}

void BM_ConsentStepEmptyWidgetPushFirstPaint(benchmark::State& state) {
    quarnel::WindowContentView container;
    container.resize(kWindowSize);
    for (auto _ : state) {
        container.push(new QWidget(), false);
        paint(container);
        reset(state, container);
    }
}
BENCHMARK(BM_ConsentStepEmptyWidgetPushFirstPaint);

void BM_ConsentStepConfirmationPushFirstPaint(benchmark::State& state) {
    quarnel::WindowContentView container;
    container.resize(kWindowSize);
    for (auto _ : state) {
        auto view = quarnel::loadFromNib<quarnel::SignInConfirmationView>(confirmation());
        if (!view) {
            state.SkipWithError("the confirmation did not load");
            return;
        }
        container.push(view.release(), false);
        paint(container);
        reset(state, container);
    }
}
BENCHMARK(BM_ConsentStepConfirmationPushFirstPaint);

// Where the push's time goes: loading, binding and setting up the confirmation alone.
void BM_ConsentStepConfirmationLoadBindSetUp(benchmark::State& state) {
    for (auto _ : state) {
        auto view = quarnel::loadFromNib<quarnel::SignInConfirmationView>(confirmation());
        benchmark::DoNotOptimize(view.get());
        state.PauseTiming();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConsentStepConfirmationLoadBindSetUp);

// From the press of yes to the signing-in screen painted: the handler's push of the next screen.
void BM_ConsentStepYesToSigningInFirstPaint(benchmark::State& state) {
    quarnel::WindowContentView container;
    container.resize(kWindowSize);
    for (auto _ : state) {
        state.PauseTiming();
        auto model = confirmation();
        auto view = quarnel::loadFromNib<quarnel::SignInConfirmationView>(model);
        if (!view) {
            state.SkipWithError("the confirmation did not load");
            return;
        }
        auto* confirmationView = view.release();
        container.push(confirmationView, false);
        paint(container);
        model->handler = [&container](quarnel::SignInConfirmationViewModel::Action) {
            if (auto signingIn = quarnel::loadFromNib<quarnel::SigningInView>(quarnel::SigningInViewModel{})) {
                container.push(signingIn.release(), false);
            }
        };
        state.ResumeTiming();
        confirmationView->yesPressed();
        paint(container);
        reset(state, container);
    }
}
BENCHMARK(BM_ConsentStepYesToSigningInFirstPaint);

}  // namespace
