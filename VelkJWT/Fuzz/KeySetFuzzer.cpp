// libFuzzer target for what the key source reads from an org: token headers, key sets and base64url members.
// Any input is answered without ending the process, and a key that is found is one of the set's objects
// with the identifier asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Encoding.h"
#include "VelkJWT/Utils.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velk::jwt::Json;
    using velk::jwt::Utils;
    const platform::Bytes bytes(data, data + size);
    const std::string text(bytes.begin(), bytes.end());

    const auto kid = Utils::keyIdentifier(bytes);
    (void)Utils::base64URLDecode(text);
    (void)platform::encoding::isValidUtf8(bytes);

    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return 0;
    const auto keys = document.find("keys");
    if (keys == document.end()) return 0;
    const auto found = Utils::key(kid.value_or(""), *keys);
    if (found) {
        require(found->count("kid") == 1 && found->at("kid") == kid.value_or(""));
        if (found->count("n")) (void)Utils::base64URLDecode(found->at("n"));
    }
    return 0;
}
