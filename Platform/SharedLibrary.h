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

// A library the code base cannot go on without (libcrypto, SQLite, libplist) is loaded on first use all the same. A
// process that cannot load it, or finds one of its functions missing, says why on standard error ("<name> cannot be
// loaded: <reason>") and ends with 127, the status the dynamic loader ends a process with when a library it links is
// missing: it would not have started had the library been linked.
[[noreturn]] void endWithoutRequiredLibrary(const char* libraryName, const std::string& why);

// The library soname, called libraryName in what is said; ends the process when it cannot be loaded.
void* openRequired(const char* soname, const char* libraryName);

// The function called name in library (called libraryName in what is said); ends the process when it has none.
template <typename Function>
Function bindRequired(void* library, const char* libraryName, const char* name) {
    Function function = nullptr;
    if (!bind(library, name, function)) endWithoutRequiredLibrary(libraryName, reason());
    return function;
}

// The result type of a function pointer type, for the forwarders below.
template <typename Function>
struct ResultOf;
template <typename Result, typename... Parameters>
struct ResultOf<Result (*)(Parameters...)> {
    using Type = Result;
};

}  // namespace platform::shared_library

// Defines the C function name, with the parameters given, forwarding the arguments to the loaded library's name, which
// lookup<decltype(&::name)>(text) finds once. Used where a library's own functions are replaced by forwarders under
// their names (CryptoLibrary.cpp, SqliteLibrary.cpp, PropertyListLibrary.cpp); like every definition of the code base's
// libraries they are hidden, so no executable exports them and the loaded library binds to its own.
#define QUARNEL_FORWARD_TO_LIBRARY(lookup, name, parameters, arguments)                              \
    extern "C" auto name parameters->::platform::shared_library::ResultOf<decltype(&::name)>::Type { \
        static const auto function = lookup<decltype(&::name)>(#name);                               \
        return function arguments;                                                                   \
    }
