#include "VelkLogger/VelkLoggerFileLogFormatter.h"

#include "Platform/Date.h"

namespace velk::logger {

std::string VelkLoggerFileLogFormatter::format(const LogMessage& message) const {
    std::string line;
    appendFormatted(message, line);
    return line;
}

void VelkLoggerFileLogFormatter::appendFormatted(const LogMessage& message, std::string& line) const {
    const std::string stamp = platform::formatLogLineTimestamp(message.timestamp);
    // Room for the line end the writer adds, so that adding it does not grow the line again.
    line.reserve(line.size() + stamp.size() + 1 + message.text.size() + 1);
    line.append(stamp);
    line.push_back(' ');
    line.append(message.text);
}

}  // namespace velk::logger
