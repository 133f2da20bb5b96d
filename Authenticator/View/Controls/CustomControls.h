#pragma once

namespace quarnel {

// Registers the custom controls with the interface-file loader, so interface files can name them: the cell
// buttons (CellButton and its subclasses, picking a cell with `cellClass`), the navigation and borderless
// background buttons, the hand-cursor view, the cell text field and the focus-ring scroll view. Once per
// process; later calls do nothing. Main thread.
void registerCustomControls();

}  // namespace quarnel
