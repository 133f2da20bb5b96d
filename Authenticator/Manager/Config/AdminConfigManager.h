#pragma once

#include <functional>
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

// Stores value under key in defaults on a serial queue of its own ("com.velk.quarnel.defaults-writes"), since a write
// replaces the file and waits for it to reach the disk: for the launch's writes, whose values nothing in the process
// must read back before they land (a later read sees the write, or finds nothing and writes the same value again).
// failed (if any) runs there, with the reason, when the value cannot be stored.
void storeDefaultInBackground(std::shared_ptr<platform::UserDefaults> defaults, platform::Value value, std::string key,
                              std::function<void(const platform::Error&)> failed);

}  // namespace quarnel
