/*
 * Holds the migrator's logging and failure code that doesn't depend on the version type, so the
 * templates in the header only pass in names and texts.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk {

namespace {

constexpr const char* kMigrationErrorEvent = "Migration Error";

// Tries the most specific type first: an SDK error gives its own debug description, another
// platform error is rendered generically, and any other exception falls back to what().
std::string migrationFailureText(const std::exception& error) {
    if (auto sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&error)) {
        return sdkError->debugDescription();
    }
    if (auto platformError = dynamic_cast<const platform::Error*>(&error)) {
        return rendering::error(*platformError);
    }
    return error.what();
}

}  // namespace

VelkStorageMigrator::VelkStorageMigrator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : logger_(std::move(logger)) {}

void VelkStorageMigrator::logNoMigrationNeeded(const char* current, const char* last, const std::string& type) {
    VELK_LOG_INFO(logger_, "Migration",
                  std::string("No storage migration needed. Current version: ") + current +
                      ", last known version: " + last + " for " + type);
}

void VelkStorageMigrator::logMigrationError(const std::exception& error) {
    VELK_LOG_ERROR(logger_, kMigrationErrorEvent, migrationFailureText(error));
}

// The templates call this outside their try block, so the error thrown here isn't caught there and
// logged a second time.
void VelkStorageMigrator::failWithMigrationError(const std::string& text) {
    VELK_LOG_ERROR(logger_, kMigrationErrorEvent, text);
    throw DeviceAuthenticatorError::storageError(StorageError::storageMigrationError(text));
}

}  // namespace velk::sdk
