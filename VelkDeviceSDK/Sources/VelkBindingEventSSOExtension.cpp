/*
 * Joins the redirect and credential tests into the single verdict that isBindingRequest uses; the
 * credential test runs only when the redirect test has failed.
 */
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtension.h"

#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionCredential.h"
#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtensionRedirect.h"

namespace velk::sdk {

bool VelkBindingEventSSOExtension::canHandle(const platform::AuthorizationRequest& authorizationRequest) {
    return VelkBindingEventSSOExtensionRedirect::canHandle(authorizationRequest) ||
           VelkBindingEventSSOExtensionCredential::canHandle(authorizationRequest);
}

}  // namespace velk::sdk
