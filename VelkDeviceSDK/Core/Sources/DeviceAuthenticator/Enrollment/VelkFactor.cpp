/*
 * Supplies the behaviour of a method that has no keys: no key tag, no user-verification key, empty
 * text and removals that do nothing. A subclass that holds keys overrides these answers. A
 * separate helper turns a factor object's runtime class into a short name.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

namespace velk::sdk {

VelkFactor::VelkFactor(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                       std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                       std::shared_ptr<ServerAPIProtocol> restAPIClient)
    : logger_(std::move(logger)), cryptoManager_(std::move(cryptoManager)), restAPIClient_(std::move(restAPIClient)) {}

VelkFactor::~VelkFactor() = default;

std::optional<std::string> VelkFactor::proofOfPossessionKeyTag() const {
    return std::nullopt;
}

bool VelkFactor::hasUserVerificationKey() const {
    return false;
}

std::string VelkFactor::description() const {
    return {};
}

void VelkFactor::cleanup() {}

void VelkFactor::removeUserVerificationKey() {}

// The class is polymorphic, so typeid sees the object's real class even through a base reference.
// "velk::sdk::VelkFactorPush" has its last "::" at index 9, so the text from index 11 on,
// "VelkFactorPush", is returned.
std::string factorClassName(const VelkFactor& factor) {
    const char* mangled = typeid(factor).name();
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with free, not
    // delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // If demangling fails, the raw type name is used instead, so the result is still usable text.
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const auto separator = name.rfind("::");
    return separator == std::string::npos ? name : name.substr(separator + 2);
}

}  // namespace velk::sdk
