#include "Platform/SharedLibrary.h"

#include <cstdio>
#include <cstdlib>

namespace platform::shared_library {

namespace {

// The status the dynamic loader ends a process with when a library it needs cannot be loaded.
constexpr int kLibraryMissingStatus = 127;

}  // namespace

void endWithoutRequiredLibrary(const char* libraryName, const std::string& why) {
    const std::string line = std::string(libraryName) + " cannot be loaded: " + why + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kLibraryMissingStatus);
}

void* openRequired(const char* soname, const char* libraryName) {
    void* library = open(soname);
    if (!library) endWithoutRequiredLibrary(libraryName, reason());
    return library;
}

}  // namespace platform::shared_library
