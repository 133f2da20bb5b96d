// libFuzzer target for the discovery-document reader: any text is refused with an error of the general domain,
// or gives a document whose every accessor answers and which survives the archive of a configuration.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "OidcClient/Core/VLKServiceDiscovery.h"

namespace {

// Aborting makes libFuzzer report the input as a crash, and unlike assert it stays active when
// NDEBUG is defined.
void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velk::oidc;
    // The input has no terminating zero and may contain zero bytes, so its length must travel with
    // it.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = VLKServiceDiscovery::fromJSON(text);
    if (!parsed) {
        require(parsed.error().domain() == VLKGeneralErrorDomain);
        require(parsed.error().code() == VLKErrorCode::invalidDiscoveryDocument ||
                parsed.error().code() == VLKErrorCode::JSONDeserializationError);
        (void)VLKErrorUtilities::debugDescription(parsed.error());
        return 0;
    }
    const auto& discovery = parsed.value();
    // A parsed document must have these three. The accessors below are only called, with their
    // results dropped, to show that they return on any accepted input.
    require(discovery.issuer() && discovery.tokenEndpoint() && discovery.jwksURL());
    (void)discovery.authorizationEndpoint();
    (void)discovery.userinfoEndpoint();
    (void)discovery.registrationEndpoint();
    (void)discovery.endSessionEndpoint();
    (void)discovery.scopesSupported();
    (void)discovery.claimsParameterSupported();
    (void)discovery.requestURIParameterSupported();
    const VLKServiceConfiguration configuration(discovery);
    (void)configuration.description();
    const auto restored =
        VLKKeyedArchiver::unarchivedObject<VLKServiceConfiguration>(VLKKeyedArchiver::archivedData(configuration));
    // An archived configuration must be readable exactly when it has an authorization endpoint. A
    // document without one is still accepted by the parser, so a failed restore is the expected
    // result there, and a successful one would abort.
    require(restored.has_value() == configuration.authorizationEndpoint().has_value());
    if (restored) require(*restored == configuration);
    return 0;
}
