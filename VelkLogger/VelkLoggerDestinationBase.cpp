#include "VelkLogger/VelkLoggerDestinationBase.h"

#include <algorithm>
#include <utility>

namespace velk::logger {

namespace {

std::string valueText(const platform::Value& value) {
    if (const auto* text = value.ifString()) return *text;
    if (const auto* integer = value.ifInteger()) return std::to_string(*integer);
    if (const auto* boolean = value.ifBool()) return *boolean ? "true" : "false";
    return value.debugDescription();
}

// The file's last path component: the text split at "/" with empty pieces dropped, its last piece.
std::string_view lastPathComponent(std::string_view file) {
    while (!file.empty() && file.back() == '/') file.remove_suffix(1);
    const auto slash = file.rfind('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

}  // namespace

void appendEscapingControlCharacters(std::string& line, std::string_view text) {
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
    if (std::none_of(text.begin(), text.end(), isControl)) {
        line.append(text);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        if (!isControl(c)) {
            line.push_back(c);
            continue;
        }
        switch (c) {
            case '\n':
                line.append("\\n");
                break;
            case '\r':
                line.append("\\r");
                break;
            case '\t':
                line.append("\\t");
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                line.append("\\u00");
                line.push_back(kHex[byte >> 4]);
                line.push_back(kHex[byte & 0x0f]);
            }
        }
    }
}

VelkLoggerDestinationBase::VelkLoggerDestinationBase(std::string identifier, const VelkLoggerLogLevel& level,
                                                     const std::optional<LogProperties>& defaultProperties)
    : identifier_(std::move(identifier)), level_(level) {
    storeDefaultProperties(defaultProperties.value_or(LogProperties{}));
}

VelkLoggerLogLevel VelkLoggerDestinationBase::level() const {
    ReadLockGuard guard(lock_);
    return level_;
}

void VelkLoggerDestinationBase::setLevel(const VelkLoggerLogLevel& level) {
    WriteLockGuard guard(lock_);
    level_ = level;
}

LogProperties VelkLoggerDestinationBase::defaultProperties() const {
    ReadLockGuard guard(lock_);
    return defaultProperties_;
}

void VelkLoggerDestinationBase::setDefaultProperties(const LogProperties& properties) {
    LogProperties copy = properties;
    WriteLockGuard guard(lock_);
    storeDefaultProperties(std::move(copy));
}

std::string VelkLoggerDestinationBase::defaultPropertiesDescription() const {
    ReadLockGuard guard(lock_);
    return *defaultPropertiesDescription_;
}

void VelkLoggerDestinationBase::addDefaultProperties(const LogProperties& properties) {
    WriteLockGuard guard(lock_);
    LogProperties merged = defaultProperties_;
    for (const auto& [key, value] : properties) merged.insert_or_assign(key, value);
    storeDefaultProperties(std::move(merged));
}

void VelkLoggerDestinationBase::removeDefaultProperties(const std::string& key) {
    WriteLockGuard guard(lock_);
    LogProperties remaining = defaultProperties_;
    remaining.erase(key);
    storeDefaultProperties(std::move(remaining));
}

void VelkLoggerDestinationBase::storeDefaultProperties(LogProperties properties) {
    defaultPropertiesDescription_ = std::make_shared<const std::string>(describeProperties(properties));
    defaultProperties_ = std::move(properties);
}

std::string VelkLoggerDestinationBase::describeProperties(const LogProperties& properties) {
    // std::map orders its keys bytewise, which for UTF-8 is the order of Unicode scalar values.
    std::string text;
    for (const auto& [key, value] : properties) {
        if (!text.empty()) text.append("; ");
        text.append(key).append(": ").append(valueText(value));
    }
    return text;
}

void VelkLoggerDestinationBase::log(const VelkLoggerLogLevel&, const std::string&, const std::optional<std::string>&,
                                    const std::optional<LogProperties>&, const std::string&, std::int64_t,
                                    const std::string&) {}

void VelkLoggerDestinationBase::logError(const platform::Error& error, const std::string& file, std::int64_t line,
                                         const std::string& funcName) {
    log(VelkLoggerLogLevel::error, errorEventName(error), error.description(), LogProperties(error.userInfo()), file,
        line, funcName);
}

std::string_view VelkLoggerDestinationBase::icon(const VelkLoggerLogLevel& level) {
    switch (level.rawValue()) {
        case VelkLoggerLogLevel::debug.rawValue():
        case VelkLoggerLogLevel::info.rawValue():
        case VelkLoggerLogLevel::uiEvent.rawValue():
            return "\u2705";
        case VelkLoggerLogLevel::error.rawValue():
            return "\U0001F6D1";
        case VelkLoggerLogLevel::warning.rawValue():
            return "\u26A0\uFE0F";
        default:
            return {};
    }
}

std::string VelkLoggerDestinationBase::formatMessage(const VelkLoggerLogLevel& level, const std::string& eventName,
                                                     const std::optional<std::string>& message, const std::string& file,
                                                     std::int64_t line, const std::string& funcName) const {
    std::shared_ptr<const std::string> properties;
    {
        ReadLockGuard guard(lock_);
        properties = defaultPropertiesDescription_;
    }
    const auto fileName = lastPathComponent(file);
    const auto lineNumber = std::to_string(line);

    std::string text;
    text.reserve(96 + eventName.size() + (message ? message->size() : 0) + properties->size() + fileName.size() +
                 funcName.size());
    text.append("{").append(icon(level)).append(" \"");
    appendEscapingControlCharacters(text, eventName);
    text.append("\": {\"message\": \"");
    if (message) appendEscapingControlCharacters(text, *message);
    text.append("\", \"defaultProperties\": \"");
    appendEscapingControlCharacters(text, *properties);
    text.append("\", \"location\": \"");
    appendEscapingControlCharacters(text, fileName);
    text.append(":");
    appendEscapingControlCharacters(text, funcName);
    text.append(":").append(lineNumber).append("\"}}");
    return text;
}

}  // namespace velk::logger
