#pragma once

#include <optional>
#include <string>

#include "Platform/Value.h"

namespace velk::sdk {

inline constexpr const char* kBundleShortVersionStringKey = "CFBundleShortVersionString";

// The "CFBundleShortVersionString" text of a bundle's information dictionary; no value when there is no
// dictionary, no such entry, or the entry is not text.
std::optional<std::string> shortVersionString(const std::optional<platform::ValueDictionary>& infoDictionary);

}  // namespace velk::sdk
