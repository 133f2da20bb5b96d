#pragma once

#include <string>

#include "Platform/Url.h"

namespace velk::sdk {

// The org an enrollment belongs to. Stores write its two fields separately; it has no JSON form.
struct Organization {
    // The org's identifier.
    std::string id;
    // The org's base URL: the host every request is built on.
    platform::Url url;
};

}  // namespace velk::sdk
