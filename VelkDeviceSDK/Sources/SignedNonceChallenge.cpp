#include "VelkDeviceSDK/Sources/SignedNonceChallenge.h"

namespace velk::sdk {

// A signed-nonce challenge is answered through the binding event that brought it.
void SignedNonceChallenge::resolve(IdentityStepCallback, Completion) {}

}  // namespace velk::sdk
