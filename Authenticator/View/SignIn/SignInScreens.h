#pragma once

namespace quarnel {

// Makes the sign-in road's screens known to the interface-file loader. Call once on the main thread before the
// first of them is shown.
void registerSignInScreens();

}  // namespace quarnel
