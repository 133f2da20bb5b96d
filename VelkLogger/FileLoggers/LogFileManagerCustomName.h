#pragma once

#include <filesystem>
#include <string>

#include "VelkLogger/FileLoggers/Backend/LogFileManagerDefault.h"

namespace velk::logger {

// A log-file manager whose one log file always has the same name: every new file takes `fileName`
// (replacing the previous one), and no other file in the folder is listed, read, counted or deleted.
class LogFileManagerCustomName : public LogFileManagerDefault {
public:
    LogFileManagerCustomName(std::string fileName, std::filesystem::path logsDirectory)
        : LogFileManagerDefault(std::move(logsDirectory)), fileName_(std::move(fileName)) {}

    const std::string& fileName() const { return fileName_; }

    std::string newLogFileName() const { return fileName_; }
    std::string newLogFileName(platform::Date) const override { return fileName_; }
    bool isLogFile(const std::string& fileName) const override { return fileName == fileName_; }

protected:
    bool newFileReplacesNamesake() const override { return true; }

private:
    std::string fileName_;
};

}  // namespace velk::logger
