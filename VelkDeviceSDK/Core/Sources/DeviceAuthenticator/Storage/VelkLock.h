#pragma once

#include "VelkLogger/ReadWriteLock.h"

namespace velk::sdk {

// The SDK's read-write lock is the logging library's: one class for every library that needs one.
// Readers share it, a writer excludes everyone; it is not re-entrant. Prefer the scoped guards.
using VelkLock = velk::logger::ReadWriteLock;
using VelkReadLockGuard = velk::logger::ReadLockGuard;
using VelkWriteLockGuard = velk::logger::WriteLockGuard;

}  // namespace velk::sdk
