#pragma once

namespace quarnel {

// Registers the window controllers, the views of their interface files and the custom controls with the
// interface-file loader. Once per process; later calls do nothing. Main thread.
void registerWindowClasses();

}  // namespace quarnel
