#pragma once

#include <dlfcn.h>

#include <string>

namespace platform::shared_library {

// A library that a few runs need and most do not, loaded on first use rather than linked, so that the loader does
// not map and relocate it (and what it brings) at every start. Opened with every symbol bound at once, as the
// executables' own are, and kept local to its callers. Null when it cannot be loaded; reason() then says why.
inline void* open(const char* soname) {
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

// Points function at the symbol called name in library; false when the library has no such symbol.
template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Why the last open or bind failed, as the dynamic loader put it.
inline std::string reason() {
    const char* text = ::dlerror();
    return text ? text : "unknown";
}

}  // namespace platform::shared_library
