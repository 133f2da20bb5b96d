#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Error.h"
#include "VelkJWT/JSONWebToken.h"

namespace velk::jwt {

// Validation errors are of several types (claim, signature, combined, a caller's own), so results hold
// them by shared pointer; dynamic_pointer_cast recovers the type.
using ValidationErrorPtr = std::shared_ptr<const platform::Error>;

template <class E>
ValidationErrorPtr makeValidationError(E error) {
    return std::make_shared<const E>(std::move(error));
}

// The outcome of a validation: success, or failure with an error.
class ValidationResult {
public:
    static ValidationResult success() { return ValidationResult(nullptr); }
    static ValidationResult failure(ValidationErrorPtr error) { return ValidationResult(std::move(error)); }
    template <class E, class = std::enable_if_t<std::is_base_of_v<platform::Error, E>>>
    static ValidationResult failure(E error) {
        return ValidationResult(makeValidationError(std::move(error)));
    }

    bool succeeded() const { return error_ == nullptr; }
    // The failure's error; null on success.
    const ValidationErrorPtr& error() const { return error_; }

private:
    explicit ValidationResult(ValidationErrorPtr error) : error_(std::move(error)) {}
    ValidationErrorPtr error_;
};

// Anything that can judge a token.
class JSONWebTokenValidatorType {
public:
    virtual ~JSONWebTokenValidatorType() = default;
    virtual ValidationResult validate(const JSONWebToken& token) const = 0;
};

// A validator made from a function.
class JSONWebTokenValidator : public JSONWebTokenValidatorType {
public:
    using Function = std::function<ValidationResult(const JSONWebToken&)>;
    explicit JSONWebTokenValidator(Function validatorValue) : validator(std::move(validatorValue)) {}
    ValidationResult validate(const JSONWebToken& token) const override { return validator(token); }

    Function validator;
};

// The errors of the validators of a combination that failed, in the order they ran.
class CombinedValidatorError : public platform::Error {
public:
    static constexpr const char* kDomain = "VelkJWT.CombinedValidatorError";
    explicit CombinedValidatorError(std::vector<ValidationErrorPtr> errorsValue)
        : platform::Error(kDomain, 0), errors(std::move(errorsValue)) {}
    std::vector<ValidationErrorPtr> errors;
};

// Passes when both validators pass; both always run.
template <class First, class Second>
JSONWebTokenValidator both(First first, Second second) {
    static_assert(std::is_base_of_v<JSONWebTokenValidatorType, First> &&
                  std::is_base_of_v<JSONWebTokenValidatorType, Second>);
    return JSONWebTokenValidator([first = std::move(first), second = std::move(second)](const JSONWebToken& token) {
        std::vector<ValidationErrorPtr> errors;
        for (const auto& result : {first.validate(token), second.validate(token)}) {
            if (!result.succeeded()) errors.push_back(result.error());
        }
        if (errors.empty()) return ValidationResult::success();
        return ValidationResult::failure(CombinedValidatorError(std::move(errors)));
    });
}

// Passes when either validator passes; the second runs only when the first fails.
template <class First, class Second>
JSONWebTokenValidator either(First first, Second second) {
    static_assert(std::is_base_of_v<JSONWebTokenValidatorType, First> &&
                  std::is_base_of_v<JSONWebTokenValidatorType, Second>);
    return JSONWebTokenValidator([first = std::move(first), second = std::move(second)](const JSONWebToken& token) {
        const ValidationResult firstResult = first.validate(token);
        if (firstResult.succeeded()) return firstResult;
        const ValidationResult secondResult = second.validate(token);
        if (secondResult.succeeded()) return secondResult;
        return ValidationResult::failure(CombinedValidatorError({firstResult.error(), secondResult.error()}));
    });
}

}  // namespace velk::jwt
