#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"

namespace velk::config {

// The one error type of the configuration store. Every case has a fixed code in the domain
// "velk.configsdk" and a fixed text built from its payload; the platform::Error base carries the
// domain, the code and that text (and an empty user info), so an error handed on as a plain
// platform::Error keeps all three.
class VelkConfigError : public platform::Error {
public:
    static constexpr const char* kDomain = "velk.configsdk";

    enum class Case {
        configSourceInitilizationFailed,
        configSourceWithSameNameAlreadyExists,
        configSourceDoesNotExist,
        configSourceImmutable,
        configTypeMismatch,
        downloadConfigFailure,
        downloadMultipleConfigsFailure,
        unknown,
        downloadConfigEmptyResult,
    };

    static VelkConfigError configSourceInitilizationFailed(std::string message);
    static VelkConfigError configSourceWithSameNameAlreadyExists(std::string name);
    static VelkConfigError configSourceDoesNotExist(std::string name);
    static VelkConfigError configSourceImmutable(std::string name);
    static VelkConfigError configTypeMismatch(std::string message);
    static VelkConfigError downloadConfigFailure(platform::Error underlying);
    static VelkConfigError downloadMultipleConfigsFailure(std::vector<platform::Error> underlying);
    static VelkConfigError unknown(platform::Error underlying);
    static VelkConfigError downloadConfigEmptyResult();

    // The code a case reports (-1 ... -8, and -999 for unknown).
    static std::int64_t codeFor(Case errorCase);

    Case errorCase() const { return case_; }
    // The message of configSourceInitilizationFailed and configTypeMismatch, the source name of the three
    // name cases; empty for the others.
    const std::string& text() const { return text_; }
    // The errors carried unchanged by downloadConfigFailure and unknown (one) and by
    // downloadMultipleConfigsFailure (any number); empty for the others.
    const std::vector<platform::Error>& underlyingErrors() const { return underlying_; }

    // The case's own text; none only for downloadMultipleConfigsFailure with no errors, whose
    // description() then falls back to the platform's generic text for the domain and code.
    std::optional<std::string> errorDescription() const;

private:
    VelkConfigError(Case errorCase, std::string text, std::vector<platform::Error> underlying);

    Case case_;
    std::string text_;
    std::vector<platform::Error> underlying_;
};

}  // namespace velk::config
