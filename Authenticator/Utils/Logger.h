#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "VelkLogger/FileLoggers/VelkLoggerFileLogger.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLoggerConfig.h"
#include "VelkLogger/VelkLogger.h"
#include "VelkLogger/VelkLoggerConsoleLogger.h"

namespace quarnel {

// The file destination's settings: the facade's defaults, continuing the last file, no rolling by age, files
// named "Quarnel.log" in logFolder. The folder is made (mode 0700, its parent must exist) when missing; without
// a folder the destination writes where the facade puts files by default.
velk::logger::VelkLoggerFileLoggerConfig makeFileLoggerConfig(const std::optional<std::filesystem::path>& logFolder);
// The same for the application's log folder (AppMetadata::logFolderURL()).
velk::logger::VelkLoggerFileLoggerConfig makeFileLoggerConfig();

// The application's shared logger and its two destinations, each made once per process on first use.
class Logger {
public:
    // "com.velk.consoleLogger", every level, to the system log.
    static const std::shared_ptr<velk::logger::VelkLoggerConsoleLogger>& consoleDestination();
    // "com.velk.mobile.fileLogger", every level, to "Quarnel.log" in the application's log folder.
    static const std::shared_ptr<velk::logger::VelkLoggerFileLogger>& fileDestination();
    // The console and file destinations, in this order.
    static const std::shared_ptr<velk::logger::VelkLogger>& shared();
};

}  // namespace quarnel
