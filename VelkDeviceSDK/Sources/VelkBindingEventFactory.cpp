/*
 * Sorts a raw request first by the variant alternative it holds, then by the event classes' own
 * tests, into the event that can answer it. isBindingRequest gives only the verdict, while
 * makeEvent builds the event and may return null. Both apply the same redirect and credential
 * tests to a single-sign-on request, so a new kind of request has to be added to both.
 */
#include "VelkDeviceSDK/Sources/VelkBindingEventFactory.h"

#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionCredential.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionRedirect.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventUniversalLink.h"

namespace velk::sdk {

namespace {

// Inherits the call operator of each lambda and brings them into one overload set, from which
// std::visit picks by the type held. A variant alternative that no lambda accepts fails to
// compile.
template <class... Kinds>
struct Overloaded : Kinds... {
    using Kinds::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... Kinds>
Overloaded(Kinds...) -> Overloaded<Kinds...>;

}  // namespace

bool VelkBindingEventFactory::isBindingRequest(const BindingRequest& request) {
    return std::visit(Overloaded{
                          [](const std::shared_ptr<platform::AuthorizationRequest>& authorization) {
                              // The variant can hold a null pointer, which is answered with false
                              // before it would be dereferenced.
                              return authorization && VelkBindingEventSSOExtension::canHandle(*authorization);
                          },
                          [](const std::shared_ptr<const platform::UserActivity>& activity) {
                              return activity && VelkBindingEventUniversalLink::canHandle(*activity);
                          },
                          [](const LoopbackRequestHeaders& loopback) {
                              return VelkBindingEventLoopback::canHandle(loopback);
                          },
                      },
                      request);
}

std::shared_ptr<VelkBindingEvent> VelkBindingEventFactory::makeEvent(
    const BindingRequest& request, std::shared_ptr<VelkAuthenticator> authenticatorSDK,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    // std::visit needs one return type from all the lambdas, so each names the base pointer
    // explicitly.
    return std::visit(
        Overloaded{
            [&](const std::shared_ptr<platform::AuthorizationRequest>& authorization)
                -> std::shared_ptr<VelkBindingEvent> {
                if (!authorization) return nullptr;
                // The order decides: a request that passes both tests becomes a redirect event,
                // never a credential one.
                if (VelkBindingEventSSOExtensionRedirect::canHandle(*authorization)) {
                    return VelkBindingEventSSOExtensionRedirect::make(authorization, authenticatorSDK, logger);
                }
                if (VelkBindingEventSSOExtensionCredential::canHandle(*authorization)) {
                    return VelkBindingEventSSOExtensionCredential::make(authorization, authenticatorSDK, logger);
                }
                // Neither kind matched, the same case in which isBindingRequest answers false.
                return nullptr;
            },
            [&](const std::shared_ptr<const platform::UserActivity>& activity) -> std::shared_ptr<VelkBindingEvent> {
                return VelkBindingEventUniversalLink::make(activity, authenticatorSDK, logger);
            },
            [&](const LoopbackRequestHeaders& loopback) -> std::shared_ptr<VelkBindingEvent> {
                return VelkBindingEventLoopback::make(loopback, authenticatorSDK, logger);
            },
        },
        request);
}

}  // namespace velk::sdk
