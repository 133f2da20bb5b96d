#pragma once

#include <functional>
#include <string>

#include "Platform/Error.h"

namespace quarnel {

// The report sender as the services hold it.
class CrashReportingProtocol {
public:
    virtual ~CrashReportingProtocol() = default;

    // Asks the user whether waiting crash reports may be kept and hands the answer to the report service;
    // answers true (the question was taken over). Main queue only: it shows a modal alert.
    virtual bool userConfirmationHandler() = 0;

    // Hands an error report over: exactly one of the two callbacks runs, on the calling thread, before this
    // returns.
    virtual void sendUserReport(const std::string& title, const std::string& description, const platform::Error& error,
                                const std::function<void()>& onSuccess, const std::function<void()>& onFailure) = 0;
};

// The errors attached to error reports; each becomes a platform error of its type's module-qualified name and
// code 0.
enum class UserReportingError { userReportingError };
enum class CleanupUserDefaultsError { cleanupUserDefaults };
enum class AttemptedEncryptionError { attemptedEncryption };

inline constexpr const char* kUserReportingErrorDomain = "Quarnel.UserReportingError";
inline constexpr const char* kCleanupUserDefaultsErrorDomain = "Quarnel.CleanupUserDefaultsError";
inline constexpr const char* kAttemptedEncryptionErrorDomain = "Quarnel.AttemptedEncryptionError";

inline platform::Error reportError(UserReportingError) {
    return platform::Error(kUserReportingErrorDomain, 0);
}
inline platform::Error reportError(CleanupUserDefaultsError) {
    return platform::Error(kCleanupUserDefaultsErrorDomain, 0);
}
inline platform::Error reportError(AttemptedEncryptionError) {
    return platform::Error(kAttemptedEncryptionErrorDomain, 0);
}

}  // namespace quarnel
