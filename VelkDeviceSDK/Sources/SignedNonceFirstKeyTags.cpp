/*
 * Finds an enrollment's signed-nonce method by its run-time type, so other kinds of method and
 * null entries are passed over.
 */
#include "VelkDeviceSDK/Sources/SignedNonceFirstKeyTags.h"

namespace velk::sdk {

std::shared_ptr<VelkFactorSignedNonce> firstSignedNonceMethod(const AuthenticatorEnrollment& enrollment) {
    for (const auto& factor : enrollment.enrolledFactors()) {
        if (auto signedNonce = std::dynamic_pointer_cast<VelkFactorSignedNonce>(factor)) return signedNonce;
    }
    return nullptr;
}

}  // namespace velk::sdk
