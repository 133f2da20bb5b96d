#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UserDefaults.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class AdminConfigManagerProtocol {
public:
    virtual ~AdminConfigManagerProtocol() = default;
    // The standard user defaults, in which the administrator's managed keys appear.
    virtual const std::shared_ptr<platform::UserDefaults>& userDefaults() const = 0;
    // Removes the application's own standard defaults domain.
    virtual void cleanupUserDefaults() = 0;
};

// Holds the standard user defaults that the managed-configuration readers share. Managed preferences are
// root-owned files that the user defaults read before the application's own domain, so nothing written here
// hides an administrator's value, and a clean-up cannot remove one.
class AdminConfigManager : public AdminConfigManagerProtocol {
public:
    // The domain removed when the executable has no identifier of its own.
    static constexpr const char* kFallbackDomain = "com.velk.mobile";

    // Over the executable's standard defaults and the shared logger; made once.
    static const std::shared_ptr<AdminConfigManager>& shared();

    AdminConfigManager(std::optional<std::string> bundleId, std::shared_ptr<platform::UserDefaults> userDefaults,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    const std::optional<std::string>& bundleId() const { return bundleId_; }
    const std::shared_ptr<platform::UserDefaults>& userDefaults() const override { return userDefaults_; }
    // Removes the persistent domain named bundleId (or the fallback) and drops what is cached. The
    // application-group suite is another domain and stays.
    void cleanupUserDefaults() override;

private:
    const std::optional<std::string> bundleId_;
    const std::shared_ptr<platform::UserDefaults> userDefaults_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
};

}  // namespace quarnel
