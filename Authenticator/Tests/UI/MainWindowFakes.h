#pragma once

#include <string>
#include <vector>

#include "Authenticator/View/MainWindowProviderProtocol.h"

namespace quarnel::uitest {

// A content container that records each pop (its animated flag).
class FakeContentView : public WindowContentViewProtocol {
public:
    // No stack is kept, so a pop is recorded even when nothing was pushed.
    void pop(bool animated) override { pops.push_back(animated); }
    std::vector<bool> pops;

    void add(QWidget*, bool) override {}
    void remove(QWidget*) override {}
    void popToTag(const std::string&, bool) override {}
    void push(QWidget*, bool) override {}
    void popToRoot(bool) override {}
    void replaceRoot(QWidget*) override {}
    void popToFirst(const std::string&, bool) override {}
    void recordTag(const std::string&) override {}
    std::string presentedViewClassName() const override { return {}; }
};

// A main window with or without its content container.
class FakeMainWindow : public MainWindowProviderProtocol {
public:
    explicit FakeMainWindow(bool hasContentView = true) : hasContentView_(hasContentView) {}
    // The pointer leads to a member and is valid only while this window lives.
    WindowContentViewProtocol* windowContentView() override { return hasContentView_ ? &contentView : nullptr; }
    FakeContentView contentView;

    std::string tagCurrentView() override { return {}; }
    void showWindow() override {}
    void sendWindowToBack() override {}
    void presentWindow(bool) override {}
    QImage snapshot() override { return {}; }
    void showOverlay(std::unique_ptr<QWidget>, std::function<void()>) override {}

private:
    bool hasContentView_;
};

}  // namespace quarnel::uitest
