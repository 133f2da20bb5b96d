/*
 * Converts raw JSON claim values to typed ones and supplies ready-made validators for the
 * registered claims. Each validator ties a claim name to one of the transforms;
 * ClaimValidator::validate reads the member, transforms it and then runs the added checks. A value
 * of the wrong type comes back as a failure result holding a ClaimValidatorError. JSONWebToken's
 * payload getters share transformDate and transformAudience, so changing either alters both what
 * validates and what reads as absent.
 */
#include "VelkJWT/ClaimValidator.h"

namespace velk::jwt {
namespace {

using Claim = JSONWebToken::Payload::RegisteredClaim;

template <class T>
ClaimTransformResult<T> conversionFailure(std::string message) {
    return ClaimTransformResult<T>::failure(makeValidationError(ClaimValidatorError(std::move(message))));
}

// The system clock, shared without ownership by the validators made once per process.
std::shared_ptr<const platform::Clock> systemClock() {
    // The empty deleter matters: without it, the last copy to go would delete the clock that
    // Clock::system() refers to.
    return std::shared_ptr<const platform::Clock>(&platform::Clock::system(), [](const platform::Clock*) {});
}

}  // namespace

std::string claimValueDescription(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw while
    // an error message is being put together.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ClaimTransformResult<std::string> transformString(const Json& value) {
    if (!value.is_string())
        return conversionFailure<std::string>(claimValueDescription(value) + " is not a String type value");
    return ClaimTransformResult<std::string>::success(value.get<std::string>());
}

ClaimTransformResult<double> transformNumber(const Json& value) {
    // is_number() is false for Booleans, so they are taken before that test.
    if (value.is_boolean()) return ClaimTransformResult<double>::success(value.get<bool>() ? 1.0 : 0.0);
    if (!value.is_number())
        return conversionFailure<double>(claimValueDescription(value) + " is not a Number type value");
    // Integers become doubles as well, so above 2^53 neighbouring values can merge into one.
    return ClaimTransformResult<double>::success(value.get<double>());
}

ClaimTransformResult<platform::Date> transformDate(const Json& value) {
    auto seconds = transformNumber(value);
    // The number's failure is passed on unchanged, so its message speaks of a Number, not of a
    // date.
    if (seconds.isFailure()) return ClaimTransformResult<platform::Date>::failure(seconds.error());
    return ClaimTransformResult<platform::Date>::success(platform::Date(seconds.value()));
}

ClaimTransformResult<std::vector<std::string>> transformAudience(const Json& value) {
    using Result = ClaimTransformResult<std::vector<std::string>>;
    if (auto single = transformString(value); single.isSuccess()) return Result::success({single.value()});
    // One bad element fails the whole array: ["a", 1] stops at 1, and the message below then
    // describes the full value instead of that element. An empty array converts to an empty list.
    if (auto list = transformArray<std::string>(value, transformString); list.isSuccess()) return list;
    return conversionFailure<std::vector<std::string>>("audience value " + claimValueDescription(value) +
                                                       " is not an array or string value");
}

const ClaimValidator<std::string>& RegisteredClaimValidator::issuer() {
    // Built on the first call and then shared, so the returned reference stays usable across later
    // calls.
    static const ClaimValidator<std::string> validator(Claim::Issuer, transformString);
    return validator;
}

const ClaimValidator<std::string>& RegisteredClaimValidator::subject() {
    static const ClaimValidator<std::string> validator(Claim::Subject, transformString);
    return validator;
}

ClaimValidator<std::vector<std::string>> RegisteredClaimValidator::audience() {
    return ClaimValidator<std::vector<std::string>>(Claim::Audience, transformAudience);
}

const ClaimValidator<platform::Date>& RegisteredClaimValidator::expirationTime() {
    static const ClaimValidator<platform::Date> validator = expirationTime(systemClock());
    return validator;
}

ClaimValidator<platform::Date> RegisteredClaimValidator::expirationTime(std::shared_ptr<const platform::Clock> clock) {
    return ClaimValidator<platform::Date>(Claim::ExpirationTime, transformDate)
        .addingCheck([clock = std::move(clock)](const platform::Date& expiry) {
            // The clock is read at each validation, and the boundary passes: an expiry of 100 is
            // accepted at 100 and refused at 100.5. The clock must not be null.
            if (expiry.timeIntervalSince(clock->now()) >= 0) return ValidationResult::success();
            return ValidationResult::failure(ClaimValidatorError("token is expired"));
        });
}

const ClaimValidator<platform::Date>& RegisteredClaimValidator::notBefore() {
    static const ClaimValidator<platform::Date> validator = notBefore(systemClock());
    return validator;
}

ClaimValidator<platform::Date> RegisteredClaimValidator::notBefore(std::shared_ptr<const platform::Clock> clock) {
    return ClaimValidator<platform::Date>(Claim::NotBefore, transformDate)
        .addingCheck([clock = std::move(clock)](const platform::Date& notBefore) {
            // The start moment itself passes: a date of 100 is accepted at 100 and refused at 99.
            if (notBefore <= clock->now()) return ValidationResult::success();
            return ValidationResult::failure(ClaimValidatorError(
                "token cannot be used before " + platform::formatUtc(notBefore, "%Y-%m-%d %H:%M:%S +0000")));
        });
}

ClaimValidator<platform::Date> RegisteredClaimValidator::issuedAt() {
    // Without an added check this only requires a value that converts to a date, so one in the
    // future passes.
    return ClaimValidator<platform::Date>(Claim::IssuedAt, transformDate);
}

const ClaimValidator<std::string>& RegisteredClaimValidator::jwtIdentifier() {
    static const ClaimValidator<std::string> validator(Claim::JWTIdentifier, transformString);
    return validator;
}

}  // namespace velk::jwt
