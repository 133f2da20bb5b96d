/*
 * Supplies the set-up pieces that the SDK's facades share: a fallback logger, the registration of
 * push categories, and the text of a set-up failure. The functions keep no state and do not call
 * one another. Registration finishes in a callback from the notification centre, so the categories
 * may not be in place when the function returns.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/SDKSetUp.h"

#include <algorithm>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageError.h"
#include "VelkLogger/VelkLogger.h"
#include "VelkLogger/VelkLoggerConsoleLogger.h"

namespace velk::sdk::setup {

std::shared_ptr<velk::logger::VelkLoggerProtocol> makeDefaultLogger() {
    using velk::logger::VelkLoggerLogLevel;
    return std::make_shared<velk::logger::VelkLogger>(
        std::vector<std::shared_ptr<velk::logger::VelkLoggerDestinationProtocol>>{
            std::make_shared<velk::logger::VelkLoggerConsoleLogger>(kDefaultConsoleLoggerIdentifier,
                                                                    VelkLoggerLogLevel::warning, std::nullopt)});
}

void registerPushNotificationCategories(const std::shared_ptr<platform::NotificationCenter>& center,
                                        const ApplicationConfig::PushSettings& settings) {
    using platform::NotificationAction;
    using platform::NotificationCategory;
    std::vector<NotificationCategory> categories;
    // The two title checks are independent, so the list ends up with zero, one or two categories.
    // An approve title without a deny title adds nothing.
    if (settings.approveActionTitle && settings.denyActionTitle) {
        categories.push_back(
            {kPushChallengeCategory,
             {{"APPROVE_BUTTON", *settings.approveActionTitle, NotificationAction::authenticationRequired},
              {"DENY_BUTTON", *settings.denyActionTitle, NotificationAction::authenticationRequired}},
             {},
             0});
    }
    if (settings.userVerificationActionTitle) {
        categories.push_back(
            {kPushUserVerificationChallengeCategory,
             {{"REVIEW_BUTTON", *settings.userVerificationActionTitle, NotificationAction::foreground}},
             {},
             0});
    }
    if (categories.empty()) return;
    // Read, merge, write back: the final call passes the whole list, so what was already
    // registered has to be fetched first and carried along. The closure owns the centre and the
    // new categories, since it may run after this function has returned.
    center->getNotificationCategories(
        [center, categories = std::move(categories)](platform::NotificationCenter::Categories registered) {
            for (const auto& category : categories) {
                // A category equal to one already registered is left out, so repeated set-up does
                // not pile up duplicates.
                if (std::find(registered.begin(), registered.end(), category) == registered.end()) {
                    registered.push_back(category);
                }
            }
            center->setNotificationCategories(std::move(registered));
        });
}

std::string describe(const std::exception& error) {
    // The SDK's own error types are tried first because their debugDescription() is not reachable
    // through std::exception; any other exception gives its what() text.
    if (const auto* sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&error)) {
        return sdkError->debugDescription();
    }
    if (const auto* storageError = dynamic_cast<const QuarnelStorageError*>(&error)) {
        return storageError->debugDescription();
    }
    return error.what();
}

}  // namespace velk::sdk::setup
