#include "VelkLogger/VelkLoggerFileLogFormatter.h"

#include "Platform/Date.h"

namespace velk::logger {

std::string VelkLoggerFileLogFormatter::format(const LogMessage& message) const {
    std::string line;
    appendFormatted(message, line);
    return line;
}

void VelkLoggerFileLogFormatter::appendFormatted(const LogMessage& message, std::string& line) const {
    // The stamp is made in the line itself. Room for the stamp, the text and the line end the writer adds, so that
    // the line grows at most once.
    constexpr std::size_t kStampRoom = 32;
    line.reserve(line.size() + kStampRoom + 1 + message.text.size() + 1);
    platform::appendLogLineTimestamp(message.timestamp, line);
    line.push_back(' ');
    line.append(message.text);
}

}  // namespace velk::logger
