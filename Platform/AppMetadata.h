#pragma once

#include <string>
#include <vector>

namespace platform {

// The identity of this build, fixed at configure time.
struct AppMetadata {
    static std::string bundleIdentifier();
    // The application's name as the user sees it.
    static std::string bundleName();
    static std::string shortVersion();
    static std::string buildNumber();
    static std::string teamIdentifier();
    static std::string applicationGroup();
    static std::string keychainAccessGroup();
    // The usage-report service's identifier of this application.
    static std::string usageReportAppId();
    // The https URL of the remote-configuration document; empty when this build has none.
    static std::string remoteConfigUrl();
    // The fixed public client identifier the application signs users in as; the audience of the org's tokens.
    static std::string publicClientIdentifier();
    // The application groups this build may open a container for.
    static std::vector<std::string> entitledApplicationGroups();
    // The keychain access groups this build may read and write; the first is the default.
    static std::vector<std::string> entitledKeychainAccessGroups();
};

}  // namespace platform
