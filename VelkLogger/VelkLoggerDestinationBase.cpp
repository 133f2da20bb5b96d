#include "VelkLogger/VelkLoggerDestinationBase.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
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

// The length of the control character or line separator that starts `text`, 0 when it starts with anything
// else: a C0 control or DEL (one byte), a C1 control U+0080-U+009F (two bytes in UTF-8), or U+2028 / U+2029
// (three bytes), which some viewers and JSON readers take as line breaks.
std::size_t controlSequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(0) < 0x20 || byte(0) == 0x7F) return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
    if (text.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
    return 0;
}

// Whether any of the eight bytes at `at` may start a sequence to escape: a byte below 0x20, DEL, or any byte from
// 0x80 up (where the lead bytes of the C1 controls and of the separators are). Exact for "none", so that plain
// ASCII text is passed over eight bytes at a time.
bool wordMayHoldControl(const char* at) {
    constexpr std::uint64_t kEachByte = 0x0101010101010101;
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t belowSpace = (word - kEachByte * 0x20) & ~word;
    const std::uint64_t notDel = word ^ (kEachByte * 0x7F);
    const std::uint64_t del = (notDel - kEachByte) & ~notDel;
    return ((belowSpace | del | word) & kHighBits) != 0;
}

void appendEscapedCodePoint(std::string& line, std::uint32_t codePoint) {
    static constexpr char kHex[] = "0123456789abcdef";
    line.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) line.push_back(kHex[(codePoint >> shift) & 0x0f]);
}

// The event line the facade is handing out on this thread, if any.
thread_local SharedEventLine* currentEventLine = nullptr;

// The buffer a thread's outermost events make their lines in. Plain fields, so that it is still there for events logged
// after the thread's objects with destructors are gone (the main thread's exit handlers log): the buffer is freed by
// ThreadLineRelease at the thread's end, and an event after that makes its line in a buffer of its own.
struct ThreadLine {
    std::string* text = nullptr;
    bool inUse = false;
    bool released = false;
};
thread_local ThreadLine threadLine;

struct ThreadLineRelease {
    // Called when the buffer is made, so that this object exists and frees it at the thread's end.
    void arm() {}
    ~ThreadLineRelease() {
        delete threadLine.text;
        threadLine.text = nullptr;
        threadLine.released = true;
    }
};
thread_local ThreadLineRelease threadLineRelease;

}  // namespace

void appendEscapingControlCharacters(std::string& line, std::string_view text) {
    // The bytes that can start a sequence to escape: the C0 controls, DEL, and the lead bytes of the C1 controls
    // (0xC2) and of U+2028 and U+2029 (0xE2). Every other byte is passed over with one look-up.
    static constexpr auto kMayStartControl = [] {
        std::array<bool, 256> may{};
        for (std::size_t byte = 0; byte < 0x20; ++byte) may[byte] = true;
        may[0x7F] = may[0xC2] = may[0xE2] = true;
        return may;
    }();
    std::size_t start = 0;  // the first byte not yet appended
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8 && !wordMayHoldControl(text.data() + i)) {
            i += 8;
            continue;
        }
        if (!kMayStartControl[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const std::size_t length = controlSequenceLength(text.substr(i));
        if (length == 0) {
            ++i;
            continue;
        }
        line.append(text.substr(start, i - start));
        const auto lead = static_cast<unsigned char>(text[i]);
        switch (lead) {
            case '\n':
                line.append("\\n");
                break;
            case '\r':
                line.append("\\r");
                break;
            case '\t':
                line.append("\\t");
                break;
            default:
                if (length == 1) {
                    appendEscapedCodePoint(line, lead);
                } else if (length == 2) {
                    appendEscapedCodePoint(line, static_cast<unsigned char>(text[i + 1]));
                } else {
                    appendEscapedCodePoint(line, 0x2000u + (static_cast<unsigned char>(text[i + 2]) - 0x80u));
                }
        }
        i += length;
        start = i;
    }
    line.append(text.substr(start));
}

VelkLoggerDestinationBase::VelkLoggerDestinationBase(std::string identifier, const VelkLoggerLogLevel& level,
                                                     const std::optional<LogProperties>& defaultProperties)
    : identifier_(std::move(identifier)), level_(level.rawValue()) {
    storeDefaultProperties(defaultProperties.value_or(LogProperties{}));
}

VelkLoggerLogLevel VelkLoggerDestinationBase::level() const {
    return VelkLoggerLogLevel(level_.load(std::memory_order_relaxed));
}

void VelkLoggerDestinationBase::setLevel(const VelkLoggerLogLevel& level) {
    level_.store(level.rawValue(), std::memory_order_relaxed);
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

std::shared_ptr<const std::string> VelkLoggerDestinationBase::defaultPropertiesText() const {
    ReadLockGuard guard(lock_);
    return defaultPropertiesDescription_;
}

std::string VelkLoggerDestinationBase::formatMessage(const VelkLoggerLogLevel& level, const LogEventTexts& texts) const {
    std::string text;
    appendLine(text, level, texts, *defaultPropertiesText());
    return text;
}

std::string_view VelkLoggerDestinationBase::eventLine(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                                                      std::string& scratch) const {
    auto* shared = currentEventLine;
    if (!shared || &shared->texts_ != &texts || shared->level_ != level.rawValue()) {
        scratch.clear();
        appendLine(scratch, level, texts, *defaultPropertiesText());
        return scratch;
    }
    if (shared->properties_) {
        // Made by another destination: taken when this one's defaults read the same.
        ReadLockGuard guard(lock_);
        if (*defaultPropertiesDescription_ == *shared->properties_) return *shared->text_;
    }
    auto properties = defaultPropertiesText();
    shared->text_->clear();
    appendLine(*shared->text_, level, texts, *properties);
    shared->properties_ = std::move(properties);
    return *shared->text_;
}

void VelkLoggerDestinationBase::appendLine(std::string& text, const VelkLoggerLogLevel& level,
                                           const LogEventTexts& texts, const std::string& properties) {
    const auto& [eventName, message, file, line, funcName] = texts;
    const auto fileName = lastPathComponent(file);
    std::array<char, 24> lineNumber{};
    const auto lineNumberEnd = std::to_chars(lineNumber.data(), lineNumber.data() + lineNumber.size(), line).ptr;

    text.reserve(text.size() + 96 + eventName.size() + (message ? message->size() : 0) + properties.size() +
                 fileName.size() + funcName.size());
    text.append("{").append(icon(level)).append(" \"");
    appendEscapingControlCharacters(text, eventName);
    text.append("\": {\"message\": \"");
    if (message) appendEscapingControlCharacters(text, *message);
    text.append("\", \"defaultProperties\": \"");
    appendEscapingControlCharacters(text, properties);
    text.append("\", \"location\": \"");
    appendEscapingControlCharacters(text, fileName);
    text.append(":");
    appendEscapingControlCharacters(text, funcName);
    text.append(":").append(lineNumber.data(), lineNumberEnd).append("\"}}");
}

SharedEventLine::SharedEventLine(const VelkLoggerLogLevel& level, const LogEventTexts& texts)
    : level_(level.rawValue()), texts_(texts), text_(&own_), previous_(currentEventLine) {
    if (!threadLine.inUse && !threadLine.released) {
        if (!threadLine.text) {
            threadLineRelease.arm();
            threadLine.text = new std::string;
        }
        threadLine.inUse = true;
        usesThreadBuffer_ = true;
        text_ = threadLine.text;
    }
    currentEventLine = this;
}

SharedEventLine::~SharedEventLine() {
    currentEventLine = previous_;
    if (!usesThreadBuffer_) return;
    if (text_->capacity() > kKeptCapacity) std::string().swap(*text_);
    threadLine.inUse = false;
}

}  // namespace velk::logger
