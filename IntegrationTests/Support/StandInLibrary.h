#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

// For the checks that a library loaded on first use fails clearly when it cannot be loaded: a child of this test
// binary whose dynamic loader finds, under the library's name, something that is no such library.
namespace quarnel::testsupport {

struct StandInLibrary {
    std::string name;                              // the case, for failure messages
    std::optional<std::filesystem::path> copyOf;   // a library copied under the name; none: an empty file
};

// An empty file, and a library that has none of the named one's functions.
inline std::vector<StandInLibrary> standInLibraries() {
    return {{"an empty file", std::nullopt}, {"a library without its functions", "/lib/x86_64-linux-gnu/libz.so.1"}};
}

// Runs this binary's test `testName` (disabled ones included) with `standIn` found first as `libraryName`; its
// standard error is merged into the output.
inline CommandResult runWithStandInLibrary(const std::string& libraryName, const StandInLibrary& standIn,
                                           const std::string& testName) {
    TemporaryDirectory folder;
    const auto library = folder.path() / libraryName;
    if (standIn.copyOf) {
        std::filesystem::copy_file(*standIn.copyOf, library);
    } else {
        std::ofstream{library};
    }
    CommandOptions options(ErrorOutput::merge);
    options.environment = {"LD_LIBRARY_PATH=" + folder.path().string()};
    return runTestInFreshProcess(testName, options);
}

}  // namespace quarnel::testsupport
