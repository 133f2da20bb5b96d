#pragma once

#include <memory>

#include "Platform/LocalAuthentication.h"

namespace velk::sdk {

// Questions about the machine the SDK runs on.
class VelkEnvironment {
public:
    // Whether new keys can be made in secure hardware. The answer labels a method's key protection
    // "HARDWARE" or "SOFTWARE" to the org, so it comes from the keychain layer's backend alone: a software
    // backend answers false whatever biometry the machine (or the context) offers.
    static bool isSecureEnclaveAvailable(const std::shared_ptr<platform::LAContext>& context);
};

}  // namespace velk::sdk
