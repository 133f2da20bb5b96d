#pragma once

#include "Platform/Bytes.h"
#include "VelkJWT/SignatureAlgorithm.h"

namespace velk::jwt {

// Signs a token's signing input.
class TokenSigner {
public:
    virtual ~TokenSigner() = default;
    virtual SignatureAlgorithm signatureAlgorithm() const = 0;
    // The signature of the input; throws the signer's own error.
    virtual platform::Bytes sign(const platform::Bytes& input) const = 0;
};

}  // namespace velk::jwt
