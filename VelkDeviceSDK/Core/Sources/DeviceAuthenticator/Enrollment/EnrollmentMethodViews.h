#pragma once

#include <memory>
#include <vector>

namespace velk::sdk {

class PushMethod;
class SignedNonceMethod;
class TOTPMethod;
class VelkFactor;

// Makes an enrollment's read-only method views from its factors. The views, like the signed-nonce and
// one-time-password factors, belong to the SDK's product layer, which implements this; the enrollment holds
// one so that the core never names the product's types beyond these declarations.
class EnrollmentMethodViews {
public:
    using Factors = std::vector<std::shared_ptr<VelkFactor>>;

    virtual ~EnrollmentMethodViews() = default;

    // Each answers the view of the first factor of its kind in list order, or null when there is none.
    virtual std::shared_ptr<PushMethod> pushMethod(const Factors& factors) const = 0;
    virtual std::shared_ptr<SignedNonceMethod> signedNonceMethod(const Factors& factors) const = 0;
    virtual std::shared_ptr<TOTPMethod> totpMethod(const Factors& factors) const = 0;
};

}  // namespace velk::sdk
