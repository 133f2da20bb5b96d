// libFuzzer target for the keyed-archive reader: any text reads as nothing or as a token response (or
// registration response) that archives and reads back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKRegistrationResponse.h"
#include "OidcClient/Core/VLKTokenResponse.h"

namespace {

template <class T>
void roundTrip(std::string_view text) {
    using velk::oidc::VLKKeyedArchiver;
    const auto object = VLKKeyedArchiver::unarchivedObject<T>(text);
    if (!object) return;
    (void)object->description();
    const auto again = VLKKeyedArchiver::unarchivedObject<T>(VLKKeyedArchiver::archivedData(*object));
    if (!again || !(*again == *object)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<velk::oidc::VLKTokenResponse>(text);
    roundTrip<velk::oidc::VLKRegistrationResponse>(text);
    return 0;
}
