#include "VelkLogger/VelkLoggerFileLogFormatter.h"

#include "Platform/Date.h"

namespace velk::logger {

std::string VelkLoggerFileLogFormatter::format(const LogMessage& message) const {
    std::string line = platform::formatLogLineTimestamp(message.timestamp);
    line.reserve(line.size() + 1 + message.text.size());
    line.push_back(' ');
    line.append(message.text);
    return line;
}

}  // namespace velk::logger
