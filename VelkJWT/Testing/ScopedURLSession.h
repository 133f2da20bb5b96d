#pragma once

// Test support: the token library's session installed for the life of an object. Header-only; used by test
// binaries only.

#include <memory>
#include <utility>

#include "Platform/HttpSession.h"
#include "VelkJWT/RequestsAPI.h"

namespace velk::jwt::testing {

// Installs the session that the token library's discovery and key downloads use (RequestsAPI::setURLSession) and
// gives the library its default session back at the end, also when the code under test installed another
// meanwhile (the device SDK's set-up does). A session trusts the authority named when it is made, so a suite whose
// peer has an authority of its own installs a session made after naming it; one made earlier, such as the
// process's default session, would refuse the peer.
class ScopedURLSession {
public:
    explicit ScopedURLSession(std::shared_ptr<platform::HttpSession> session) {
        RequestsAPI::setURLSession(std::move(session));
    }
    ~ScopedURLSession() { RequestsAPI::setURLSession(nullptr); }
    ScopedURLSession(const ScopedURLSession&) = delete;
    ScopedURLSession& operator=(const ScopedURLSession&) = delete;
};

}  // namespace velk::jwt::testing
