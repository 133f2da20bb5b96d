#include "Authenticator/Utils/ProcessInfoUtil.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "Authenticator/Utils/Logger.h"

namespace quarnel {

std::optional<std::string> ProcessInfoUtil::processPath(pid_t pid) {
    return processPath(pid, Logger::shared());
}

std::optional<std::string> ProcessInfoUtil::processPath(pid_t pid,
                                                        const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    std::array<char, 4096> buffer{};
    const auto link = "/proc/" + std::to_string(pid) + "/exe";
    const auto length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 1) {
        VELK_LOG_ERROR(log, "proc_pidpath", std::strerror(errno));
        return std::nullopt;
    }
    // A path as long as the buffer may have been cut short: no answer is better than a wrong one.
    if (static_cast<std::size_t>(length) >= buffer.size()) {
        VELK_LOG_ERROR(log, "proc_pidpath", std::strerror(ENAMETOOLONG));
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace quarnel
