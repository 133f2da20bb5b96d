#pragma once

#include <QImage>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Authenticator/View/ViewStack.h"

namespace quarnel::uitest {

// One screen a flow showed: its view class's name and the view model it was given.
struct RecordedScreen {
    std::string viewClassName;
    std::any viewModel;

    // The view model as the flow made it (the view class's ViewModel type); throws std::bad_any_cast otherwise.
    template <class ViewModel>
    ViewModel model() const {
        return std::any_cast<ViewModel>(viewModel);
    }
};

// The main window for flow tests, without a display: screens are recorded on the same stack rules as the real
// window (nothing is loaded), pops and tags work on that stack, and a test answers a screen by calling its view
// model's handler. Main thread, like the window.
class RecordingScreenPresenter final : public ScreenPresenter,
                                       public MainWindowProviderProtocol,
                                       public WindowContentViewProtocol {
public:
    using Screen = std::shared_ptr<const RecordedScreen>;

    QWidget* pushScreen(const std::string& viewClassName, std::any viewModel, const Loader& /*load*/) override {
        (void)stack.push(std::make_shared<const RecordedScreen>(RecordedScreen{viewClassName, std::move(viewModel)}));
        return nullptr;
    }
    QWidget* presentFirstScreen(const std::string& viewClassName, std::any viewModel, const Loader& /*load*/) override {
        rootView.reset();
        (void)stack.replaceRoot(
            std::make_shared<const RecordedScreen>(RecordedScreen{viewClassName, std::move(viewModel)}));
        return nullptr;
    }

    // The screen on top, or null.
    const RecordedScreen* presented() const { return stack.presented() ? stack.presented()->get() : nullptr; }
    std::string presentedName() const { return presented() ? presented()->viewClassName : std::string(); }
    // The names of the history, oldest first, then the presented screen's.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& screen : stack.history()) names.push_back(screen->viewClassName);
        if (presented()) names.push_back(presented()->viewClassName);
        return names;
    }

    // The main window.
    WindowContentViewProtocol* windowContentView() override { return this; }
    std::string tagCurrentView() override {
        auto tag = "tag-" + std::to_string(++tagsTaken);
        stack.recordTag(tag);
        return tag;
    }
    void showWindow() override { ++windowShows; }
    void sendWindowToBack() override { ++windowSentBack; }
    void presentWindow(bool /*center*/) override { ++windowShows; }
    QImage snapshot() override { return {}; }
    void showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()> completion) override {
        overlays.push_back(std::move(overlay));
        overlayCompletions.push_back(std::move(completion));
    }

    // Its content container: widgets never reach a recorder.
    void add(QWidget* /*view*/, bool /*below*/) override {}
    void remove(QWidget* /*view*/) override {}
    void push(QWidget* /*view*/, bool /*animated*/) override {}
    void popToTag(const std::string& tag, bool /*animated*/) override { (void)stack.popToTag(tag); }
    void pop(bool /*animated*/) override { (void)stack.pop(); }
    void popToRoot(bool /*animated*/) override { (void)stack.popToRoot(); }
    // A view made in code (the launch's waiting screen) is kept as the root until a first screen replaces it.
    void replaceRoot(QWidget* view) override { rootView.reset(view); }
    void popToFirst(const std::string& viewClassName, bool /*animated*/) override {
        (void)stack.popToFirst([&](const Screen& screen) { return screen->viewClassName == viewClassName; });
    }
    void recordTag(const std::string& tag) override { stack.recordTag(tag); }
    std::string presentedViewClassName() const override { return presentedName(); }

    ViewStack<Screen> stack;
    std::unique_ptr<QWidget> rootView;
    int tagsTaken = 0;
    int windowShows = 0;
    int windowSentBack = 0;
    // One per overlay shown, in order: the overlay, and its completion, which a test runs to finish it.
    std::vector<std::unique_ptr<QWidget>> overlays;
    std::vector<std::function<void()>> overlayCompletions;
};

}  // namespace quarnel::uitest
