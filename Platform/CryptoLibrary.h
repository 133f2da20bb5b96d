#pragma once

namespace platform::crypto_library {

// libcrypto is loaded by the process's first call into it (CryptoLibrary.cpp), not at start. It is a hard
// dependency: a process that cannot load it says why on standard error and ends with status 127, as the dynamic
// loader ends a process whose linked library is missing.

// Loads and sets up libcrypto now unless it is already loaded. Called before another library that uses libcrypto
// itself (the HTTP engine's TLS) is loaded, so that OpenSSL is set up as this code base needs it.
void load();

// Frees what OpenSSL keeps for the calling thread (its random generators, its error queue), when the process has
// loaded libcrypto at all; a thread that never called into it has nothing there.
void releaseThreadState();

}  // namespace platform::crypto_library
