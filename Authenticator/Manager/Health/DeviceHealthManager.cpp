/*
 * Judges a device's health from its gathered attributes and from the system versions listed in an
 * organization's configurations. evaluateHealth settles the fingerprint, password and disk
 * statuses at once, then waits for fetchQNConfigurations, which tries the cache before it asks the
 * fetcher. From the list chooseLatestVersion picks the version to measure against, and
 * isAtLeastVersion compares the running system with it. hasIssues reduces the finished result to
 * one yes or no.
 */
#include "Authenticator/Manager/Health/DeviceHealthManager.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

HealthStatus touchIDStatus(const TouchIDState& state) {
    switch (state.value) {
        case TouchIDState::Case::touchIDNotSupported:  // a machine without a reader is not at fault
        case TouchIDState::Case::touchIDAccessible:
            return HealthStatus::healthy;
        case TouchIDState::Case::touchIDNotAdded:
            return HealthStatus::unhealthy;
        // Any other state is unknown, which hasIssues lets pass, so only a reader with no
        // fingerprint added counts as an issue.
        default:
            return HealthStatus::unknown;
    }
}

HealthStatus statusOf(std::optional<bool> good) {
    if (!good) return HealthStatus::unknown;
    return *good ? HealthStatus::healthy : HealthStatus::unhealthy;
}

// A base-10 integer with an optional sign that fits 64 bits; nothing for anything else.
std::optional<std::int64_t> parseComponent(std::string_view text) {
    // from_chars accepts a minus sign but no plus, so one leading plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use: "12beta" yields 12 with end short of
    // the text, so the end check refuses it. A number beyond 64 bits comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Yields at least one part and keeps empty ones: "12." gives "12" and "", and parseComponent
// refuses the second. The parts point into the caller's text and must not outlive it.
std::vector<std::string_view> splitAtDots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

// Picks the latest version to judge the device by, preferring its own major version. For "12.8.0"
// and latest versions 11.7, 12.9 and 13.5 the prefix is "12.", and the first entry not below it is
// 12.9. Without 12.9 the next in text order, 13.5, is taken; if all sort below the prefix, as for
// a 14.1 system, the last one is. Nothing comes back when the current version has no dot or no
// entry is marked latest.
std::optional<std::string> chooseLatestVersion(const std::string& currentOSVersion,
                                               const std::vector<OSVersionInfo>& versions) {
    const auto dot = currentOSVersion.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::vector<std::string> latest;
    for (const auto& version : versions) {
        if (version.isLatest.value_or(false)) latest.push_back(version.osVersion);
    }
    if (latest.empty()) return std::nullopt;
    // Plain text order on purpose: it is what orgs' lists have always been judged by ("10.15" before "9.6").
    std::sort(latest.begin(), latest.end());
    const std::string prefix = currentOSVersion.substr(0, dot + 1);
    for (const auto& version : latest) {
        if (version.compare(prefix) >= 0) return version;
    }
    return latest.back();
}

// Compares numbers, not text, so a running 12.10.0 passes against "12.9.3". A missing third part
// counts as 0, and parts after the third are ignored. False also covers a version that cannot be
// parsed and an unknown running version, so evaluateHealth reports those as unhealthy, not
// unknown.
bool isAtLeastVersion(const std::optional<platform::OperatingSystemVersion>& running, const std::string& version) {
    const auto parts = splitAtDots(version);
    if (parts.size() < 2) return false;
    const auto major = parseComponent(parts[0]);
    const auto minor = parseComponent(parts[1]);
    if (!major || !minor) return false;
    std::int64_t patch = 0;
    if (parts.size() >= 3) {
        const auto third = parseComponent(parts[2]);
        if (!third) return false;
        patch = *third;
    }
    if (!running) return false;  // nothing to compare with
    return std::make_tuple<std::int64_t, std::int64_t, std::int64_t>(running->majorVersion, running->minorVersion,
                                                                     running->patchVersion) >=
           std::make_tuple(*major, *minor, patch);
}

DeviceHealthManager::DeviceHealthManager(std::shared_ptr<DeviceHealthStorageManagerProtocol> deviceHealthStorageManager,
                                         std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                                         std::shared_ptr<OrgMetadataFetcherProtocol> orgMetadataFetcher,
                                         RunningVersion runningVersion)
    : deviceHealthStorageManager_(std::move(deviceHealthStorageManager)),
      enrollmentManager_(std::move(enrollmentManager)),
      orgMetadataFetcher_(std::move(orgMetadataFetcher)),
      runningVersion_(std::move(runningVersion)) {}

void DeviceHealthManager::evaluateHealth(const DeviceAttributes& deviceAttributes,
                                         std::function<void(DeviceHealthResult)> completion) {
    DeviceHealthResult result;
    result.touchIDStatus = touchIDStatus(deviceAttributes.touchIDState);
    result.passwordStatus = deviceAttributes.passwordSet ? HealthStatus::healthy : HealthStatus::unhealthy;
    result.diskEncryptionStatus = statusOf(deviceAttributes.diskEncrypted);
    // The callback holds copies and no pointer to the manager, because it runs later on another
    // thread, when the manager may be gone.
    fetchQNConfigurations(
        kMaxCacheAge, [runningVersion = runningVersion_, result, current = deviceAttributes.currentOSVersion,
                       completion = std::move(completion)](std::optional<QNConfigurations> configurations) mutable {
            if (configurations) {
                result.latestOSVersion =
                    chooseLatestVersion(current, configurations->platformVersionsInfo.macOSVersions);
            }
            if (result.latestOSVersion) {
                result.isOSUpToDate = isAtLeastVersion(runningVersion(), *result.latestOSVersion);
            }
            result.osVersionStatus = statusOf(result.isOSUpToDate);
            completion(std::move(result));
        });
}

void DeviceHealthManager::hasHealthIssues(const DeviceAttributes& deviceAttributes,
                                          std::function<void(bool)> completion) {
    evaluateHealth(deviceAttributes,
                   [completion = std::move(completion)](DeviceHealthResult result) { completion(hasIssues(result)); });
}

// With no account and no cached list the system status stays unknown, so the device has an issue
// even if every other check is healthy.
bool DeviceHealthManager::hasIssues(const DeviceHealthResult& result) {
    // An unknown Touch ID status is no issue; an unknown disk or system status is.
    return result.diskEncryptionStatus != HealthStatus::healthy || result.osVersionStatus != HealthStatus::healthy ||
           result.passwordStatus != HealthStatus::healthy || result.touchIDStatus == HealthStatus::unhealthy;
}

void DeviceHealthManager::fetchQNConfigurations(double maxAge,
                                                std::function<void(std::optional<QNConfigurations>)> completion) {
    // Everything runs off the caller's thread: the cache and the account list read the encrypted store. A manager
    // that has gone by then finds no list.
    platform::DispatchQueue::global()->async(platform::bindToOwnerOr(
        weak_from_this(),
        [maxAge, completion](DeviceHealthManager& self) {
            // A cached copy within maxAge ends the work here, with no account read and no fetch.
            if (auto cached = self.deviceHealthStorageManager_->readQNConfigurations(maxAge)) {
                completion(std::move(cached));
                return;
            }
            const auto accounts = self.enrollmentManager_->getAccounts();
            if (accounts.empty()) {
                completion(std::nullopt);
                return;
            }
            // The fetch keeps the cache it writes to, not the manager.
            self.orgMetadataFetcher_->fetchFirstAvailableOrgQNConfigurations(
                accounts, [cache = self.deviceHealthStorageManager_,
                           completion](OrgMetadataFetcherProtocol::QNConfigurationsResult result) {
                    // A failure was logged by the fetcher; it leaves the system's status unknown.
                    std::optional<QNConfigurations> configurations;
                    if (result.isSuccess()) configurations = std::move(result).value();
                    // Only a fetched value is written, so a failed fetch does not overwrite the
                    // cache.
                    if (configurations) {
                        (void)cache->writeCacheFor(*configurations,
                                                   DeviceHealthStorageManagerProtocol::kQNConfigurationsKey);
                    }
                    // Queued again so that completion runs on the global queue, as it does on a
                    // cache hit, and not inside the fetcher's callback.
                    platform::DispatchQueue::global()->async(
                        [completion, configurations = std::move(configurations)]() mutable {
                            completion(std::move(configurations));
                        });
                });
        },
        [completion] { completion(std::nullopt); }));
}

}  // namespace quarnel
