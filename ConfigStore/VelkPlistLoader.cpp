/*
 * Turns a property-list file into a dictionary, or into an error with a full text description. The
 * name-and-bundle form checks that the resource exists and hands its path to the path form, which
 * reads the bytes, parses them and takes the root dictionary. Read failures are first shaped as
 * platform errors, so they and parse failures share the text made by fullDescription.
 */
#include "ConfigStore/VelkPlistLoader.h"

#include <cerrno>
#include <cstring>

#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

namespace velk::config {

namespace {

constexpr const char* kFileErrorDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kFileReadUnknownError = 256;
constexpr std::int64_t kFileReadNoPermissionError = 257;
constexpr std::int64_t kFileReadNoSuchFileError = 260;

platform::Error fileReadError(const std::filesystem::path& url, int error) {
    // ENOENT gives 260, EACCES gives 257, and other values, 0 included, give 256.
    std::int64_t code = error == ENOENT   ? kFileReadNoSuchFileError
                        : error == EACCES ? kFileReadNoPermissionError
                                          : kFileReadUnknownError;
    platform::ValueDictionary userInfo;
    userInfo["NSFilePath"] = platform::Value(url.string());
    return platform::Error(kFileErrorDomain, code,
                           "The file \u201c" + url.filename().string() + "\u201d couldn\u2019t be opened.",
                           std::move(userInfo));
}

bool isResourceName(const std::string& name) {
    // Keeps the name a single path component: a slash would let it point into another folder, and
    // a NUL character would cut the path short in system calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// Domain D, code 260, text T and one entry K with text V give: Error Domain=D Code=260 "T"
// UserInfo={K=V}. Text values are shown bare, others through debugDescription.
std::string VelkPlistLoader::fullDescription(const platform::Error& error) {
    std::string text = "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" +
                       error.description() + "\" UserInfo={";
    bool first = true;
    for (const auto& [key, value] : error.userInfo()) {
        if (!first) {
            text += ", ";
        }
        first = false;
        const std::string* plain = value.ifString();
        text += key + "=" + (plain ? *plain : value.debugDescription());
    }
    return text + "}";
}

VelkPlistLoader::LoadResult VelkPlistLoader::loadPlist(const std::string& name, const std::filesystem::path& bundle) {
    std::error_code error;
    std::filesystem::path resource = bundle / (name + ".plist");
    // The error_code overload keeps a failed file check from throwing; it counts as a missing
    // resource.
    if (!isResourceName(name) || !std::filesystem::is_regular_file(resource, error)) {
        return LoadResult::failure(
            VelkConfigError::configSourceInitilizationFailed("Could not formulate Plist path with name: " + name));
    }
    return loadPlist(resource);
}

VelkPlistLoader::LoadResult VelkPlistLoader::loadPlist(const std::filesystem::path& url) {
    // Cleared so that a code left by an earlier call is not reported for this read.
    errno = 0;
    auto bytes = platform::readFile(url);
    if (!bytes) {
        return LoadResult::failure(VelkConfigError::configSourceInitilizationFailed(
            "Plist parsing failed with error: " + fullDescription(fileReadError(url, errno))));
    }
    auto parsed = platform::plist::parse(*bytes);
    if (!parsed) {
        return LoadResult::failure(VelkConfigError::configSourceInitilizationFailed(
            "Plist parsing failed with error: " + fullDescription(parsed.error())));
    }
    if (const auto* dictionary = parsed.value().ifDictionary()) {
        return LoadResult::success(*dictionary);
    }
    return LoadResult::success(platform::ValueDictionary{});
}

}  // namespace velk::config
