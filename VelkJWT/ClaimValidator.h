#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Date.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkJWT/JSONWebTokenValidator.h"

namespace velk::jwt {

// The error of every claim check and conversion failure.
class ClaimValidatorError : public platform::Error {
public:
    static constexpr const char* kDomain = "VelkJWT.ClaimValidatorError";
    explicit ClaimValidatorError(std::string messageValue)
        : platform::Error(kDomain, 0, messageValue), message(std::move(messageValue)) {}
    std::string message;
};

template <class T>
using ClaimTransformResult = platform::Result<T, ValidationErrorPtr>;

// A claim value's usual textual form in messages: a text as itself, a number in decimal, anything
// else as compact JSON.
std::string claimValueDescription(const Json& value);

// The standard conversions of raw claim values.
ClaimTransformResult<std::string> transformString(const Json& value);
// JSON numbers, Booleans included (true is 1).
ClaimTransformResult<double> transformNumber(const Json& value);
// Seconds since 1970, fractions kept.
ClaimTransformResult<platform::Date> transformDate(const Json& value);
// A text, or an array of texts.
ClaimTransformResult<std::vector<std::string>> transformAudience(const Json& value);

// An array whose elements all convert; the first element that fails gives the failure.
template <class T>
ClaimTransformResult<std::vector<T>> transformArray(
    const Json& value, const std::function<ClaimTransformResult<T>(const Json&)>& element) {
    using Result = ClaimTransformResult<std::vector<T>>;
    if (!value.is_array()) {
        return Result::failure(
            makeValidationError(ClaimValidatorError(claimValueDescription(value) + " is not an Array type value")));
    }
    std::vector<T> converted;
    converted.reserve(value.size());
    for (const auto& item : value) {
        auto result = element(item);
        if (result.isFailure()) return Result::failure(result.error());
        converted.push_back(std::move(result).value());
    }
    return Result::success(std::move(converted));
}

// Validates one claim: reads the member, converts it, then runs the checks in the order they were added.
template <class T>
class ClaimValidator : public JSONWebTokenValidatorType {
public:
    using Transform = std::function<ClaimTransformResult<T>(const Json&)>;
    using Check = std::function<ValidationResult(const T&)>;
    using Predicate = std::function<bool(const T&)>;

    ClaimValidator(std::string keyValue, Transform transformValue)
        : validator([](const T&) { return ValidationResult::success(); }),
          key(std::move(keyValue)),
          transform(std::move(transformValue)) {}
    ClaimValidator(JSONWebToken::Payload::RegisteredClaim claim, Transform transformValue)
        : ClaimValidator(toString(claim), std::move(transformValue)) {}

    // A copy whose check runs the given check after the earlier ones, when they succeed.
    ClaimValidator addingCheck(Check check) const {
        ClaimValidator copy = *this;
        copy.validator = [previous = validator, check = std::move(check)](const T& value) {
            ValidationResult result = previous(value);
            return result.succeeded() ? check(value) : result;
        };
        return copy;
    }

    // The same with a yes/no answer; no fails with "custom validation failed for key <key>".
    ClaimValidator addingPredicate(Predicate predicate) const {
        return addingCheck([predicate = std::move(predicate), key = key](const T& value) {
            if (predicate(value)) return ValidationResult::success();
            return ValidationResult::failure(ClaimValidatorError("custom validation failed for key " + key));
        });
    }

    // A copy for which a missing claim passes.
    ClaimValidator allowingAbsence() const {
        ClaimValidator copy = *this;
        copy.isOptional = true;
        return copy;
    }

    ValidationResult validate(const JSONWebToken& token) const override {
        const std::optional<Json> raw = token.payload()[key];
        if (!raw) {
            if (isOptional) return ValidationResult::success();
            return ValidationResult::failure(ClaimValidatorError("missing value for claim with key " + key));
        }
        auto converted = transform(*raw);
        if (converted.isFailure()) return ValidationResult::failure(converted.error());
        return validator(converted.value());
    }

    bool isOptional = false;
    Check validator;
    std::string key;
    Transform transform;
};

// Ready-made validators for the registered claims. The date checks read the system clock unless a
// clock is given, and allow no leeway.
struct RegisteredClaimValidator {
    static const ClaimValidator<std::string>& issuer();
    static const ClaimValidator<std::string>& subject();
    static ClaimValidator<std::vector<std::string>> audience();
    // Fails with "token is expired" once the expiry date lies before now.
    static const ClaimValidator<platform::Date>& expirationTime();
    static ClaimValidator<platform::Date> expirationTime(std::shared_ptr<const platform::Clock> clock);
    // Fails with "token cannot be used before <date in UTC>" while the date lies after now.
    static const ClaimValidator<platform::Date>& notBefore();
    static ClaimValidator<platform::Date> notBefore(std::shared_ptr<const platform::Clock> clock);
    static ClaimValidator<platform::Date> issuedAt();
    static const ClaimValidator<std::string>& jwtIdentifier();
};

}  // namespace velk::jwt
