/*
 * Collects the device facts that the health checks judge. gatherDeviceAttributes asks the manager
 * for the name and the disk state, and reads the screen lock and the system version straight from
 * the manager's helper. A name or disk state that cannot be read does not stop the other reads.
 * The reads block, so deviceAttributesQueue offers a queue to run them on.
 */
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"

#include "Platform/NeverDestroyed.h"
#include "Platform/ThreadChecks.h"

namespace quarnel {

DeviceAttributeManager::DeviceAttributeManager(
    std::unique_ptr<velk::sdk::QuarnelBasicSignalsHelperProtocol> basicSignalsHelper,
    std::shared_ptr<BiometricManagerProtocol> biometricsManager,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
    std::shared_ptr<MetricsCollectorProtocol> metricsCollector)
    : basicSignalsHelper_(std::move(basicSignalsHelper)),
      biometricsManager_(std::move(biometricsManager)),
      logger_(std::move(logger)),
      metricsCollector_(std::move(metricsCollector)) {}

std::optional<bool> DeviceAttributeManager::isDiskEncrypted(const Context& basecontext) {
    const auto type = basicSignalsHelper_->diskEncryptionType();
    if (!type) {
        reportFailure("Failed to read Disk Encryption Status", basecontext);
        return std::nullopt;
    }
    // An unreadable state stays apart from an unencrypted disk: a missing type has already
    // returned no value, none gives false and any other type gives true.
    return *type != velk::sdk::QuarnelDiskEncryptionValue::none;
}

std::optional<std::string> DeviceAttributeManager::deviceName(const Context& basecontext) {
    auto name = basicSignalsHelper_->displayName();
    if (!name) reportFailure("Failed to read Device display name", basecontext);
    return name;
}

void DeviceAttributeManager::reportFailure(const std::string& status, const Context& basecontext) {
    metricsCollector_->trackEvent(UsageEventName::deviceSignals, "error", {{"status", status}}, &basecontext);
    VELK_LOG_ERROR(logger_, "Device Signals", status);
}

DeviceAttributes gatherDeviceAttributes(DeviceAttributeManagerProtocol& manager, const Context& context) {
    platform::assertBlockingAllowed();
    platform::assertOutsideWaitAllowed();
    DeviceAttributes attributes;
    attributes.deviceName = manager.deviceName(context);
    attributes.touchIDState = manager.biometricsManager()->getTouchIDState(nullptr);
    // The screen lock and version reads bypass the manager's own methods, so reportFailure does
    // not run for them.
    const auto& basicSignals = manager.basicSignalsHelper();
    attributes.passwordSet = basicSignals.screenLockType() != velk::sdk::QuarnelScreenLockValue::none;
    attributes.diskEncrypted = manager.isDiskEncrypted(context);
    // An empty version has no dot, so chooseLatestVersion returns nothing for it and the system
    // status ends up unknown, not unhealthy.
    attributes.currentOSVersion = basicSignals.osVersion().value_or("");
    return attributes;
}

const std::shared_ptr<platform::DispatchQueue>& deviceAttributesQueue() {
    // Bound once, on the first call, even if two threads arrive together.
    static const auto& queue = platform::neverDestroyed(
        platform::DispatchQueue::createWithOwnThreads("com.velk.quarnel.device-attributes", 2));
    return queue;
}

}  // namespace quarnel
