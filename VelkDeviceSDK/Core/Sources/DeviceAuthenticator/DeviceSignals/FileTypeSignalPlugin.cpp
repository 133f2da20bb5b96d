/*
 * Delivers the content of one local file, named in the plug-in's configuration, as a base64 signal
 * stamped with the time. The constructor takes the location and format out of the type data.
 * canCollect only asks whether the path exists; collectSignal does the real checks while reading,
 * so it can still answer with an error after canCollect said yes.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/FileTypeSignalPlugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "Platform/Bytes.h"
#include "Platform/Encoding.h"
#include "Platform/Paths.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginMessages.h"

namespace velk::sdk {
namespace {

// A missing key reads as an empty string, so an absent location and an empty one are treated
// alike.
std::string typeDataEntry(const _SignalPluginConfig& config, const std::string& key) {
    const auto entry = config.typeData.find(key);
    return entry == config.typeData.end() ? std::string() : entry->second;
}

// The whole content of a regular file of at most `limit` bytes. Opening does not block, so a FIFO without a
// writer or a device is seen for what it is and refused; a file that grows past the limit while it is read is
// refused too.
std::optional<platform::Bytes> readRegularFile(const std::string& path, std::size_t limit) {
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::size_t>(status.st_size) > limit) {
        return std::nullopt;
    }
    // The one spare byte reveals growth. With a limit of 10 the buffer holds 11: a file of 10
    // bytes stops at length 10 and passes, one that has grown fills all 11 and is refused.
    platform::Bytes content(limit + 1);
    std::size_t length = 0;
    // A read may return less than was asked for, so only a count of 0 or a full buffer ends the
    // loop; an interrupted read is repeated.
    while (length < content.size()) {
        const ssize_t count = ::read(file.get(), content.data() + length, content.size() - length);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        length += static_cast<std::size_t>(count);
    }
    if (length > limit) return std::nullopt;
    content.resize(length);
    return content;
}

}  // namespace

// The later members read config_, not the moved-from parameter. Members are initialised in
// declaration order, so config_ must be declared before location_ and format_, and format_ before
// configuration_.
FileTypeSignalPlugin::FileTypeSignalPlugin(_SignalPluginConfig config, std::shared_ptr<const platform::Clock> clock)
    : config_(std::move(config)),
      location_(typeDataEntry(config_, "location")),
      format_(typeDataEntry(config_, "format")),
      configuration_{config_.type, format_},
      clock_(std::move(clock)) {}

bool FileTypeSignalPlugin::canCollect() const {
    if (location_.empty()) return false;
    // With an error code, exists does not throw when the path cannot be examined; that reads as
    // not collectable.
    std::error_code error;
    return std::filesystem::exists(location_, error);
}

_IntegrationData FileTypeSignalPlugin::collectSignal() const {
    const auto content = location_.empty() ? std::nullopt : readRegularFile(location_, kMaximumSignalSize);
    // No location, an unreadable or oversized file and content that is not UTF-8 all end in the
    // same error.
    if (!content || !platform::encoding::isValidUtf8(*content)) {
        return _IntegrationData::error(
            _PluginSignalError::base64Encoded(config_.name, std::nullopt, signalplugins::collectionFailed()));
    }
    // A null clock means the system clock. The cast below drops the fraction, so 100.9 seconds
    // becomes 100.
    const platform::Date now = (clock_ ? *clock_ : platform::Clock::system()).now();
    return _IntegrationData::signal(_PluginSignalData{config_.name, configuration_,
                                                      platform::encoding::base64Encode(*content),
                                                      static_cast<std::int64_t>(now.timeIntervalSince1970())});
}

}  // namespace velk::sdk
