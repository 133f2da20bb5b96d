#pragma once

#include <optional>
#include <string>

namespace velk::sdk {

// The enrolled user.
struct User {
    std::string id;
    std::optional<std::string> name;
};

}  // namespace velk::sdk
