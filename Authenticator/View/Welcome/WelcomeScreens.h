#pragma once

namespace quarnel {

// Registers the first-run screens (welcome, explanation) with the interface-file loader. Once per process; later
// calls do nothing. Main thread.
void registerWelcomeScreens();

}  // namespace quarnel
