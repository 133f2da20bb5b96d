#pragma once

#include <string>

#include "VelkLogger/FileLoggers/Backend/LogMessage.h"

namespace velk::logger {

// Puts the entry's time in front of each file line: "yyyy/MM/dd HH:mm:ss:SSS Z", a space, the text, in
// the process's time zone.
class VelkLoggerFileLogFormatter : public LogMessageFormatter {
public:
    std::string format(const LogMessage& message) const override;
    void appendFormatted(const LogMessage& message, std::string& line) const override;
};

}  // namespace velk::logger
