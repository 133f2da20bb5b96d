#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthStorageManager.h"
#include "Authenticator/Manager/Health/QNConfigurations.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Platform/Error.h"
#include "Platform/ProcessInfo.h"

namespace quarnel {

enum class HealthStatus { healthy, unhealthy, unknown };

struct DeviceHealthResult {
    HealthStatus touchIDStatus = HealthStatus::unknown;
    HealthStatus passwordStatus = HealthStatus::unknown;
    HealthStatus diskEncryptionStatus = HealthStatus::unknown;
    std::optional<std::string> latestOSVersion;
    std::optional<bool> isOSUpToDate;  // no value exactly when latestOSVersion has none
    HealthStatus osVersionStatus = HealthStatus::unknown;

    bool operator==(const DeviceHealthResult&) const = default;
};

class DeviceHealthManagerProtocol {
public:
    virtual ~DeviceHealthManagerProtocol() = default;
    // Both answer once, on a background queue, and never fail.
    virtual void evaluateHealth(const DeviceAttributes& deviceAttributes,
                                std::function<void(DeviceHealthResult)> completion) = 0;
    virtual void hasHealthIssues(const DeviceAttributes& deviceAttributes, std::function<void(bool)> completion) = 0;
};

// What the device-health screen's model holds.
class DeviceAttributeManagerDependency {
public:
    virtual ~DeviceAttributeManagerDependency() = default;
    virtual std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager() const = 0;
};
class DeviceHealthManagerDependency {
public:
    virtual ~DeviceHealthManagerDependency() = default;
    virtual std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager() const = 0;
};
struct DeviceHealthDependencies : DeviceAttributeManagerDependency, DeviceHealthManagerDependency {
    DeviceHealthDependencies(std::shared_ptr<DeviceAttributeManagerProtocol> attributes,
                             std::shared_ptr<DeviceHealthManagerProtocol> health)
        : deviceAttributeManager_(std::move(attributes)), deviceHealthManager_(std::move(health)) {}
    std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager() const override {
        return deviceAttributeManager_;
    }
    std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager() const override { return deviceHealthManager_; }

private:
    std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager_;
    std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager_;
};

// The org's latest release for the running major version, as published: the isLatest entries sorted as plain
// text, the first not below the current version's prefix up to its first "."; else the last one. Nothing when the
// current version has no "." or no entry is marked latest.
std::optional<std::string> chooseLatestVersion(const std::string& currentOSVersion,
                                               const std::vector<OSVersionInfo>& versions);
// Whether running is at least the version text major.minor[.patch] (later components ignored); a text that does
// not parse is false.
bool isAtLeastVersion(const std::optional<platform::OperatingSystemVersion>& running, const std::string& version);

// Judges Touch ID, the password, disk encryption and the operating system. The org's published versions come
// from the cache when at most a day old, else from the first org of the accounts that answers, which is then
// cached. "Touch ID" is the fingerprint reader; the operating system is this distribution's release compared with
// the list the org publishes for the other desktop platform.
class DeviceHealthManager : public DeviceHealthManagerProtocol,
                            public std::enable_shared_from_this<DeviceHealthManager> {
public:
    static constexpr double kMaxCacheAge = 86'400;
    using RunningVersion = std::function<std::optional<platform::OperatingSystemVersion>()>;

    DeviceHealthManager(
        std::shared_ptr<DeviceHealthStorageManagerProtocol> deviceHealthStorageManager,
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
        std::shared_ptr<OrgMetadataFetcherProtocol> orgMetadataFetcher,
        RunningVersion runningVersion = [] { return platform::ProcessInfo::operatingSystemVersion(); });

    void evaluateHealth(const DeviceAttributes& deviceAttributes,
                        std::function<void(DeviceHealthResult)> completion) override;
    void hasHealthIssues(const DeviceAttributes& deviceAttributes, std::function<void(bool)> completion) override;

    static bool hasIssues(const DeviceHealthResult& result);

private:
    void fetchQNConfigurations(double maxAge, std::function<void(std::optional<QNConfigurations>)> completion);

    const std::shared_ptr<DeviceHealthStorageManagerProtocol> deviceHealthStorageManager_;
    const std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager_;
    const std::shared_ptr<OrgMetadataFetcherProtocol> orgMetadataFetcher_;
    const RunningVersion runningVersion_;
};

}  // namespace quarnel
