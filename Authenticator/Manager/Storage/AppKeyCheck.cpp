#include "Authenticator/Manager/Storage/AppKeyCheck.h"

#include "Platform/KeychainStatus.h"

namespace quarnel {

AppKeyStatus classifyAppKeyFailure(const platform::Error& failure) {
    for (const auto* error = &failure; error; error = error->underlyingError().get()) {
        if (error->domain() != platform::kOSStatusErrorDomain) continue;
        switch (error->code()) {
            case platform::errSecInteractionNotAllowed:
            case platform::errSecNotAvailable:
                return AppKeyStatus::unavailable;
            case platform::errSecDiskFull:
            case platform::errSecWrPerm:
                return AppKeyStatus::unwritable;
            default:
                break;
        }
    }
    return AppKeyStatus::failed;
}

AppKeyStatus checkAppKeys(AppKeyLookupProtocol& keys) {
    for (const bool isPublic : {false, true}) {
        try {
            (void)keys.retrieveExistingKey(isPublic);  // only whether the lookup answers matters
        } catch (const platform::Error& failure) {
            return classifyAppKeyFailure(failure);
        }
    }
    return AppKeyStatus::readable;
}

}  // namespace quarnel
