/*
 * Fills the shared registry that interface files are loaded against: registerCustomControls comes
 * first, then the window controllers and their views, class by class. A static flag remembers that
 * this is done.
 */
#include "Authenticator/ViewController/WindowClasses.h"

#include <mutex>

#include "Authenticator/View/Controls/CustomControls.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/ViewController/AboutWindowController.h"
#include "Authenticator/ViewController/MainWindowController.h"
#include "Authenticator/ViewController/TermsAndConditionsWindowController.h"
#include "Authenticator/ViewController/UserReportingWindowController.h"

namespace quarnel {

void registerWindowClasses() {
    static std::once_flag registered;
    // A call that arrives during the first one waits until the list is complete. Should a
    // registration throw, the flag stays unset and the next call runs it again.
    std::call_once(registered, [] {
        registerCustomControls();
        auto& registry = NibClassRegistry::shared();
        registry.add<UserReportingWindowController>();
        registry.add<DescriptionTextView>();
        registry.add<SubmittingView>();
        registry.add<ErrorReportingFailedView>();
        registry.add<AboutWindowController>();
        registry.add<AboutWindowView>();
        registry.add<HyperLinkTextView>();
        registry.add<TermsAndConditionsWindowController>();
        registry.add<MainWindowController>();
        registry.add<WindowContentView>();
    });
}

}  // namespace quarnel
