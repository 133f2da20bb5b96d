#pragma once

// Test support: skipping a test for a reason that lies in the machine, not in the install. Header-only; used by
// test binaries only.

#include <gtest/gtest.h>

// Skips the rest of the test because this machine cannot show what it checks (a file system without user
// extended attributes, a journal that takes the system log). scripts/test fails on every skipped test whose
// message does not begin with kMachineSkipMarker: a missing program or peer is a broken install and fails.
#define QUARNEL_SKIP_FOR_THIS_MACHINE(reason) GTEST_SKIP() << ::quarnel::testsupport::kMachineSkipMarker << reason

namespace quarnel::testsupport {

inline constexpr const char* kMachineSkipMarker = "not possible on this machine: ";

}  // namespace quarnel::testsupport
