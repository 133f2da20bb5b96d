#pragma once

#include <memory>

#include "Platform/HttpSession.h"

namespace velk::oidc {

// The one HTTP session through which the core sends every request. The client configuration installs its own;
// until then the process's shared session is used. Safe to read and replace from any thread.
class VLKURLSessionProvider {
public:
    VLKURLSessionProvider() = delete;

    [[nodiscard]] static std::shared_ptr<platform::HttpSession> session();
    // No session: back to the process's shared session at the next read.
    static void setSession(std::shared_ptr<platform::HttpSession> session);
};

}  // namespace velk::oidc
