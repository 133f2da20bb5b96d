#pragma once

#include <exception>
#include <memory>
#include <string>

#include "Platform/NotificationCenter.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkLogger/VelkLoggerProtocol.h"

// What the SDK's two facades do alike when they are set up.
namespace velk::sdk::setup {

inline constexpr const char* kDefaultConsoleLoggerIdentifier = "deviceSDK.console.logger";
inline constexpr const char* kPushChallengeCategory = "VELK_PUSH_CHALLENGE";
inline constexpr const char* kPushUserVerificationChallengeCategory = "VELK_PUSH_UV_CHALLENGE";
inline constexpr const char* kInitializeFailedEvent = "Initialize VelkAuthenticator failed";

// The SDK's own logger when the application gives none: the system log, warnings and errors only.
std::shared_ptr<velk::logger::VelkLoggerProtocol> makeDefaultLogger();

// Adds the push categories the settings have titles for to those the centre already holds: "VELK_PUSH_CHALLENGE"
// (approve and deny, both needing an unlocked session) with both of its titles, "VELK_PUSH_UV_CHALLENGE" (review,
// in the foreground) with its title. Nothing is asked of the centre when neither applies.
void registerPushNotificationCategories(const std::shared_ptr<platform::NotificationCenter>& center,
                                        const ApplicationConfig::PushSettings& settings);

// How a set-up failure is written into a log line.
std::string describe(const std::exception& error);

}  // namespace velk::sdk::setup
