#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "Platform/Bytes.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

enum class Appearance { SYSTEM, DARK, LIGHT };

const char* rawValue(Appearance appearance);
// Exact match; any other text is no appearance.
std::optional<Appearance> appearanceFromRawValue(const std::string& text);

// The legacy settings record, JSON, kept encrypted under "settings" in the application group's suite.
struct Settings {
    std::int64_t version = 0;
    Appearance appearance = Appearance::SYSTEM;
    std::optional<bool> reportingToggle;

    // Strict: "version" an integer and "appearance" an exact appearance text are required; "reportingToggle" a
    // Boolean, absent or null. Throws platform::json::DecodingError.
    static Settings decode(const platform::Bytes& json);
    // In field order; reportingToggle left out when it holds no value.
    platform::Bytes encode() const;
};

class SettingsStorageProtocol {
public:
    virtual ~SettingsStorageProtocol() = default;
    // The store the settings live in; the crash-report consent reads it.
    virtual const std::shared_ptr<velk::config::VelkConfigCollection>& configCollection() const = 0;
    virtual void storeAppearance(Appearance appearance) = 0;
    virtual void storeReportingToggle(bool toggle) = 0;
    virtual void migrateIfNeeded() = 0;
};

// The user's appearance and reporting choices, in the configuration store's "user-defaults-config" source.
// Every construction first moves a legacy "settings" record of the application group into that source and
// deletes it (kept when the move fails, so the next construction tries again). Nothing is thrown; failures are
// logged. Synchronous; callable from any thread.
class SettingsStorageManager : public SettingsStorageProtocol {
public:
    static constexpr const char* kAppearanceKey = "Quarnel.Settings.Appearance";
    static constexpr const char* kReportingEnabledKey = "Quarnel.Settings.ReportingEnabled";
    static constexpr const char* kLegacySettingsKey = "settings";

    SettingsStorageManager(std::shared_ptr<velk::config::VelkConfigCollection> configCollection,
                           std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                           std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                           std::shared_ptr<MetricsCollectorProtocol> metricsCollector);

    const std::shared_ptr<velk::config::VelkConfigCollection>& configCollection() const override {
        return configCollection_;
    }
    void storeAppearance(Appearance appearance) override;
    // Usage events follow the choice at once, even when the store cannot keep it.
    void storeReportingToggle(bool toggle) override;
    void migrateIfNeeded() override;

private:
    void removeLegacyRecord();

    const std::shared_ptr<velk::config::VelkConfigCollection> configCollection_;
    const std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsCollector_;
};

}  // namespace quarnel
