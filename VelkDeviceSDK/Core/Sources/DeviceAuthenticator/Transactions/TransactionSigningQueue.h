#pragma once

#include <memory>

#include "Platform/Dispatch.h"

namespace velk::sdk {

// Where a transaction signs its answer. A key that needs the user asks for a finger or the device owner while it
// signs, and the answer names how the owner can verify (fprintd, polkit), so a signature waits on the user and the
// system bus for as long as they take: the queue's threads are its own, never the shared worker pool's. A few run
// side by side, as challenges of several accounts may be answered at once.
const std::shared_ptr<platform::DispatchQueue>& transactionSigningQueue();

}  // namespace velk::sdk
