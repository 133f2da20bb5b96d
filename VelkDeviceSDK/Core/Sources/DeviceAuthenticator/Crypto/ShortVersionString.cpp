#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ShortVersionString.h"

namespace velk::sdk {

std::optional<std::string> shortVersionString(const std::optional<platform::ValueDictionary>& infoDictionary) {
    if (!infoDictionary) return std::nullopt;
    const auto entry = infoDictionary->find(kBundleShortVersionStringKey);
    if (entry == infoDictionary->end()) return std::nullopt;
    if (const std::string* text = entry->second.ifString()) return *text;
    return std::nullopt;
}

}  // namespace velk::sdk
