#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/EnrollmentError.h"
#include "Authenticator/Manager/EnrollmentOptions.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Platform/Bytes.h"
#include "Platform/Url.h"

namespace quarnel {

// One account as the screens see it, joined from the device SDK's enrollment and the stored records.
class VelkAccount;

// The application's service between the account flows and the device SDK. Declared with what its callers use
// so far; the manager itself comes with the account flows.
class EnrollmentManagerProtocol {
public:
    // The org's URL, its vanity URL, whether the account goes through the vanity URL, the sign-in's access token,
    // the org's logo and who signed in.
    using AccountInfoSuccess = std::function<void(platform::Url orgURL, platform::Url vanityURL, bool usesVanityURL,
                                                  std::string accessToken, platform::Bytes logoData,
                                                  UserInfo userInfo)>;

    virtual ~EnrollmentManagerProtocol() = default;

    // Every account on this device, in the order of the device SDK's stored enrollments; empty while the SDK is
    // not set up.
    virtual std::vector<std::shared_ptr<VelkAccount>> getAccounts() = 0;

    // Everything an enrollment at the org needs: the org's documents and logo, and a browser sign-in (with the
    // login hint, when there is one). inProgress runs just before the browser opens; then exactly one of onFailure
    // and onSuccess runs, once.
    virtual void fetchAccountInfo(const platform::Url& orgURL, std::function<void(EnrollmentError)> onFailure,
                                  const std::optional<std::string>& loginHint,
                                  std::shared_ptr<const Context> baseContext, EnrollmentOptions options,
                                  AccountInfoSuccess onSuccess, std::function<void()> inProgress) = 0;
};

}  // namespace quarnel
