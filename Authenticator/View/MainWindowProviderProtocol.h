#pragma once

#include "Authenticator/View/WindowContentViewProtocol.h"

namespace quarnel {

// The owner of the one main window. Declared with what its callers use so far; the provider itself comes with
// the main window.
class MainWindowProviderProtocol {
public:
    virtual ~MainWindowProviderProtocol() = default;

    // The window's content container; none before the window exists or when it has no container. Reads only.
    virtual WindowContentViewProtocol* windowContentView() = 0;
};

}  // namespace quarnel
