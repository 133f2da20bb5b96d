#pragma once

namespace quarnel {

// Registers the add-account screens (sign-in URL, browser wait, progress, fingerprint set-up, default account,
// account added) and their controls with the interface-file loader. Once per process; later calls do nothing.
// Main thread.
void registerAddAccountScreens();

}  // namespace quarnel
