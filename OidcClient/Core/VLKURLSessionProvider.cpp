/*
 * Keeps one process-wide session behind a mutex and picks the shared one when a read finds none.
 */
#include "OidcClient/Core/VLKURLSessionProvider.h"

#include <mutex>

namespace velk::oidc {

namespace {

std::mutex sessionMutex;
std::shared_ptr<platform::HttpSession> currentSession;  // guarded by sessionMutex

}  // namespace

std::shared_ptr<platform::HttpSession> VLKURLSessionProvider::session() {
    std::lock_guard hold(sessionMutex);
    if (!currentSession) currentSession = platform::HttpSession::shared();
    // The caller gets its own reference, so a later setSession does not destroy a session in use.
    return currentSession;
}

void VLKURLSessionProvider::setSession(std::shared_ptr<platform::HttpSession> session) {
    std::lock_guard hold(sessionMutex);
    currentSession = std::move(session);
}

}  // namespace velk::oidc
