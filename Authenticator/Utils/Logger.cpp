/*
 * Builds the application's logger from a console and a file destination, each a function-local
 * static made on first use. Asking for the shared logger makes both destinations, and making the
 * file one looks up the log folder and may create it on disk.
 */
#include "Authenticator/Utils/Logger.h"

#include <sys/stat.h>

#include "Authenticator/Utils/AppMetadata.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

using velk::logger::VelkLoggerLogLevel;

velk::logger::VelkLoggerFileLoggerConfig makeFileLoggerConfig(const std::optional<std::filesystem::path>& logFolder) {
    velk::logger::VelkLoggerFileLoggerConfig config;
    config.reuseLogFiles = true;
    config.rollingFrequency = 0;
    config.logFileName = "Quarnel.log";
    if (logFolder) {
        // Missing parents are not made; a folder that exists already is fine, and any other failure shows
        // when the destination writes.
        ::mkdir(logFolder->c_str(), 0700);
        // Set whether or not mkdir succeeded, so a folder that could not be made is still the one
        // the destination is told to use.
        config.logFolder = logFolder->string();
    }
    return config;
}

velk::logger::VelkLoggerFileLoggerConfig makeFileLoggerConfig() {
    return makeFileLoggerConfig(AppMetadata::logFolderURL());
}

// C++ runs a local static's initialiser once even when several threads arrive together, so they
// all get the same destination.
const std::shared_ptr<velk::logger::VelkLoggerConsoleLogger>& Logger::consoleDestination() {
    static const auto& destination = platform::neverDestroyed(std::make_shared<velk::logger::VelkLoggerConsoleLogger>(
        "com.velk.consoleLogger", VelkLoggerLogLevel::all, std::nullopt));
    return destination;
}

const std::shared_ptr<velk::logger::VelkLoggerFileLogger>& Logger::fileDestination() {
    static const auto& destination = platform::neverDestroyed(std::make_shared<velk::logger::VelkLoggerFileLogger>(
        makeFileLoggerConfig(), "com.velk.mobile.fileLogger", VelkLoggerLogLevel::all, std::nullopt));
    return destination;
}

const std::shared_ptr<velk::logger::VelkLogger>& Logger::shared() {
    // Reaching the destinations through their functions makes them first, whatever order the
    // source files are initialised in.
    static const auto& logger = platform::neverDestroyed(std::make_shared<velk::logger::VelkLogger>(
        std::vector<std::shared_ptr<velk::logger::VelkLoggerDestinationProtocol>>{consoleDestination(),
                                                                                  fileDestination()}));
    return logger;
}

}  // namespace quarnel
