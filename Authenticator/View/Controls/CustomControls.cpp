/*
 * Adds the control classes to the shared registry of the interface-file loader, behind a flag that
 * lets the list run once per process. It has to run before an interface file that names one of
 * these classes is loaded.
 */
#include "Authenticator/View/Controls/CustomControls.h"

#include <mutex>

#include "Authenticator/View/Controls/CustomButtons.h"
#include "Authenticator/View/Controls/CustomFocusRingScrollView.h"
#include "Authenticator/View/Controls/TextFieldCells.h"
#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel {

void registerCustomControls() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        auto& registry = NibClassRegistry::shared();
        registry.add<CellButton>();
        registry.add<CustomColorButton>();
        registry.add<CustomCheckMarkButton>();
        registry.add<BorderlessCancelButton>();
        registry.add<HandShapeButton>();
        registry.add<HandCursorView>();
        registry.add<DynamicButton>();
        registry.add<CustomMarginButton>();
        registry.add<WideNextButton>();
        // LayerBackedImageSpacingButton, the common base of this class and
        // BorderlessBackgroundButton, is not itself registered.
        registry.add<NavigationButton>();
        registry.add<BorderlessBackgroundButton>();
        registry.add<CellTextField>();
        registry.add<CustomFocusRingScrollView>();
    });
}

}  // namespace quarnel
