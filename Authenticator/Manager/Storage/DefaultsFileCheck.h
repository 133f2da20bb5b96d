#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/UserDefaults.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// A defaults file that could not be used as it was.
struct DefaultsFileProblem {
    std::filesystem::path file;
    // Where a damaged file was moved; none for one left as it is because it cannot be read (or moved).
    std::optional<std::filesystem::path> setAsideTo;

    bool operator==(const DefaultsFileProblem&) const = default;
};

// Looks at the file of each domain before anything writes to it: a damaged one (no property list) is moved aside
// to "<file>.corrupt" and the domain starts empty; one that cannot be read (its permissions) is left untouched, so
// that what it holds is there again once it can be read. Each problem is logged with its file; none is silent.
std::vector<DefaultsFileProblem> checkDefaultsFiles(const std::vector<std::shared_ptr<platform::UserDefaults>>& domains,
                                                    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log);

}  // namespace quarnel
