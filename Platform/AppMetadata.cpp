/*
 * Answers the questions about this build's identity from the constants in platform::generated,
 * each returned as a string of the caller's own. The entitlement lists are made from the same
 * constants as applicationGroup() and keychainAccessGroup(), so a list and its single getter
 * cannot disagree.
 */
#include "Platform/AppMetadata.h"

#include "Platform/AppMetadataValues.h"

namespace platform {

std::string AppMetadata::bundleIdentifier() {
    return generated::kBundleIdentifier;
}
std::string AppMetadata::bundleName() {
    return generated::kBundleName;
}
std::string AppMetadata::shortVersion() {
    return generated::kShortVersion;
}
std::string AppMetadata::buildNumber() {
    return generated::kBuildNumber;
}
std::string AppMetadata::teamIdentifier() {
    return generated::kTeamIdentifier;
}
std::string AppMetadata::applicationGroup() {
    return generated::kApplicationGroup;
}
std::string AppMetadata::keychainAccessGroup() {
    return generated::kKeychainAccessGroup;
}
std::string AppMetadata::usageReportAppId() {
    return generated::kUsageReportAppId;
}
std::string AppMetadata::remoteConfigUrl() {
    return generated::kRemoteConfigUrl;
}

std::string AppMetadata::publicClientIdentifier() {
    return generated::kPublicClientIdentifier;
}

std::vector<std::string> AppMetadata::entitledApplicationGroups() {
    return {generated::kApplicationGroup};
}

std::vector<std::string> AppMetadata::entitledKeychainAccessGroups() {
    // The application group serves as a keychain group too; putting it first would change the
    // default group.
    return {generated::kKeychainAccessGroup, generated::kApplicationGroup};
}

}  // namespace platform
