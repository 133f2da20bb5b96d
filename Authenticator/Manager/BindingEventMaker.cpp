/*
 * Supplies the product's way of turning a single-sign-on request into a binding event by wrapping
 * the device SDK factory's two static operations in closures, so that code taking the maker needs
 * no direct call to that factory.
 */
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventFactory.h"

namespace quarnel {

BindingEventMaker BindingEventMaker::deviceSDK() {
    // The closures capture nothing, so copies of the maker share no state.
    return BindingEventMaker{
        .isBindingRequest =
            [](const std::shared_ptr<platform::AuthorizationRequest>& request) {
                return velk::sdk::VelkBindingEventFactory::isBindingRequest(request);
            },
        .makeEvent =
            [](const std::shared_ptr<platform::AuthorizationRequest>& request,
               std::shared_ptr<velk::sdk::VelkAuthenticator> authenticatorSDK,
               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
                return velk::sdk::VelkBindingEventFactory::makeEvent(request, std::move(authenticatorSDK),
                                                                     std::move(logger));
            },
    };
}

}  // namespace quarnel
