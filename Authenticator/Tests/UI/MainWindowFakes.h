#pragma once

#include <vector>

#include "Authenticator/View/MainWindowProviderProtocol.h"

namespace quarnel::uitest {

// A content container that records each pop (its animated flag).
class FakeContentView : public WindowContentViewProtocol {
public:
    void pop(bool animated) override { pops.push_back(animated); }
    std::vector<bool> pops;
};

// A main window with or without its content container.
class FakeMainWindow : public MainWindowProviderProtocol {
public:
    explicit FakeMainWindow(bool hasContentView = true) : hasContentView_(hasContentView) {}
    WindowContentViewProtocol* windowContentView() override { return hasContentView_ ? &contentView : nullptr; }
    FakeContentView contentView;

private:
    bool hasContentView_;
};

}  // namespace quarnel::uitest
