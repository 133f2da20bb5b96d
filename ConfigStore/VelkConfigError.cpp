/*
 * Turns each error case and its payload into one numeric code and one English text. The factories
 * at the end are the way in: each fills only the payload its case needs and calls the private
 * constructor, which passes domain, code and text to the platform::Error base. caseText serves
 * both that constructor and errorDescription(), so the stored text and the one computed on demand
 * follow the same rules.
 */
#include "ConfigStore/VelkConfigError.h"

#include <utility>

namespace velk::config {

namespace {

// The tail must bring its own leading space: the name remote with the tail " is immutable" gives:
// Config source with name "remote" is immutable.
std::string quotedSourceText(const std::string& name, const char* tail) {
    return "Config source with name \"" + name + "\"" + tail;
}

// Uses the first error alone; an empty list yields just the prefix, because front() on an empty
// vector would be undefined.
std::string unexpectedErrorText(const std::vector<platform::Error>& errors) {
    return "Unexpected error: " + (errors.empty() ? std::string() : errors.front().description());
}

std::optional<std::string> caseText(VelkConfigError::Case errorCase, const std::string& text,
                                    const std::vector<platform::Error>& underlying) {
    using Case = VelkConfigError::Case;
    switch (errorCase) {
        case Case::configSourceInitilizationFailed:
        case Case::configTypeMismatch:
            return text;
        case Case::configSourceWithSameNameAlreadyExists:
            return quotedSourceText(text, " already exists");
        case Case::configSourceDoesNotExist:
            return quotedSourceText(text, " does not exist");
        case Case::configSourceImmutable:
            return quotedSourceText(text, " is immutable");
        case Case::downloadConfigFailure:
        case Case::unknown:
            return unexpectedErrorText(underlying);
        case Case::downloadMultipleConfigsFailure: {
            // No text at all, as opposed to an empty one: errorDescription() hands this nullopt
            // on, while the constructor turns it into an empty string for the base.
            if (underlying.empty()) {
                return std::nullopt;
            }
            // A single failure reads as its own description, without the heading used for several.
            if (underlying.size() == 1) {
                return underlying.front().description();
            }
            // Two errors described as A and B give: Multiple errors occured during configs
            // download. Error: A. Error: B.
            std::string result = "Multiple errors occured during configs download.";
            for (const auto& error : underlying) {
                result += " Error: " + error.description() + ".";
            }
            return result;
        }
        case Case::downloadConfigEmptyResult:
            return "Config source returns an empty result for download operation";
    }
    // Reached only with a value outside the enumerators, since each of them returns inside the
    // switch.
    return std::nullopt;
}

}  // namespace

// The base is initialised before the members, so caseText still reads text and underlying intact;
// they are moved from only afterwards.
VelkConfigError::VelkConfigError(Case errorCase, std::string text, std::vector<platform::Error> underlying)
    : platform::Error(kDomain, codeFor(errorCase), caseText(errorCase, text, underlying).value_or(std::string())),
      case_(errorCase),
      text_(std::move(text)),
      underlying_(std::move(underlying)) {}

// The mapping is explicit and does not follow the enumerator order: unknown is declared before
// downloadConfigEmptyResult, yet they report -999 and -8. Reordering the enumerators therefore
// changes no code.
std::int64_t VelkConfigError::codeFor(Case errorCase) {
    switch (errorCase) {
        case Case::configSourceInitilizationFailed:
            return -1;
        case Case::configSourceWithSameNameAlreadyExists:
            return -2;
        case Case::configSourceDoesNotExist:
            return -3;
        case Case::configSourceImmutable:
            return -4;
        case Case::configTypeMismatch:
            return -5;
        case Case::downloadConfigFailure:
            return -6;
        case Case::downloadMultipleConfigsFailure:
            return -7;
        case Case::unknown:
            return -999;
        case Case::downloadConfigEmptyResult:
            return -8;
    }
    return -999;
}

std::optional<std::string> VelkConfigError::errorDescription() const {
    return caseText(case_, text_, underlying_);
}

VelkConfigError VelkConfigError::configSourceInitilizationFailed(std::string message) {
    return VelkConfigError(Case::configSourceInitilizationFailed, std::move(message), {});
}
VelkConfigError VelkConfigError::configSourceWithSameNameAlreadyExists(std::string name) {
    return VelkConfigError(Case::configSourceWithSameNameAlreadyExists, std::move(name), {});
}
VelkConfigError VelkConfigError::configSourceDoesNotExist(std::string name) {
    return VelkConfigError(Case::configSourceDoesNotExist, std::move(name), {});
}
VelkConfigError VelkConfigError::configSourceImmutable(std::string name) {
    return VelkConfigError(Case::configSourceImmutable, std::move(name), {});
}
VelkConfigError VelkConfigError::configTypeMismatch(std::string message) {
    return VelkConfigError(Case::configTypeMismatch, std::move(message), {});
}
VelkConfigError VelkConfigError::downloadConfigFailure(platform::Error underlying) {
    // The inner braces build a one-element vector, which is where unexpectedErrorText finds this
    // error.
    return VelkConfigError(Case::downloadConfigFailure, {}, {std::move(underlying)});
}
VelkConfigError VelkConfigError::downloadMultipleConfigsFailure(std::vector<platform::Error> underlying) {
    return VelkConfigError(Case::downloadMultipleConfigsFailure, {}, std::move(underlying));
}
VelkConfigError VelkConfigError::unknown(platform::Error underlying) {
    return VelkConfigError(Case::unknown, {}, {std::move(underlying)});
}
VelkConfigError VelkConfigError::downloadConfigEmptyResult() {
    return VelkConfigError(Case::downloadConfigEmptyResult, {}, {});
}

}  // namespace velk::config
