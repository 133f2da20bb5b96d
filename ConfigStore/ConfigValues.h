#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

// How the configuration sources store a list of texts as one value and read it back.
namespace velk::config::config_values {

// A list value holding the texts, in order.
platform::Value fromTexts(const std::vector<std::string>& texts);
// The texts of a list whose elements are all texts; none for any other value.
std::optional<std::vector<std::string>> textsFrom(const platform::Value& value);

}  // namespace velk::config::config_values
