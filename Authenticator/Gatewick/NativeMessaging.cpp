/*
 * Cuts incoming bytes into frames and writes JSON messages out as frames, with the same length
 * prefix and size limit in both directions. When reading from a descriptor, bytes fetched beyond
 * one frame stay in the block and serve the next call. An outgoing message is serialized, measured
 * and framed before the lock is taken, so only the writing itself is serialized between threads.
 */
#include "Authenticator/Gatewick/NativeMessaging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>


namespace quarnel {

const char* describe(InputEnd end) {
    switch (end) {
        case InputEnd::endOfInput:
            return "end of input";
        case InputEnd::truncated:
            return "input ended inside a frame";
        case InputEnd::tooLarge:
            return "frame larger than 1 MiB";
        case InputEnd::readFailed:
            return "standard input could not be read";
    }
    return "unknown";
}

std::uint32_t frameLength(const unsigned char (&prefix)[4]) {
    // The bytes 02 01 00 00 give 2 + 1 * 256 = 258. Widening each byte before the shift keeps a
    // high last byte from overflowing a signed int.
    return static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
           static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
}

FrameResult FrameDecoder::next() {
    // The real reason is reported once; later calls answer endOfInput.
    if (ended_) return InputEnd::endOfInput;
    const auto stop = [this](InputEnd end) {
        ended_ = true;
        return FrameResult{end};
    };
    if (rest_.empty()) return stop(InputEnd::endOfInput);
    if (rest_.size() < 4) return stop(InputEnd::truncated);
    unsigned char prefix[4];
    for (std::size_t i = 0; i < 4; ++i) prefix[i] = static_cast<unsigned char>(rest_[i]);
    const std::size_t length = frameLength(prefix);
    if (length > kMaximumFrameSize) return stop(InputEnd::tooLarge);
    // The subtraction cannot wrap, since at least four bytes are known to be there.
    if (rest_.size() - 4 < length) return stop(InputEnd::truncated);
    FrameText frame{std::string(rest_.substr(4, length))};
    rest_.remove_prefix(4 + length);
    return frame;
}

std::optional<InputEnd> FrameReader::readExactly(char* buffer, std::size_t size, bool atFrameStart) {
    std::size_t done = 0;
    while (done < size) {
        if (blockStart_ == block_.size()) {
            block_.resize(kReadBlockSize);
            blockStart_ = 0;
            const auto got = ::read(fd_, block_.data(), block_.size());
            if (got < 0) {
                // An empty block with blockStart_ at 0 counts as used up, so the retry reads again
                // instead of handing out the filler from resize.
                block_.clear();
                if (errno == EINTR) continue;
                return InputEnd::readFailed;
            }
            block_.resize(static_cast<std::size_t>(got));
            // No byte of a prefix read means a clean end; two of its four bytes, or a missing
            // body, mean truncated.
            if (got == 0) return atFrameStart && done == 0 ? InputEnd::endOfInput : InputEnd::truncated;
        }
        const auto taken = std::min(size - done, block_.size() - blockStart_);
        std::memcpy(buffer + done, block_.data() + blockStart_, taken);
        blockStart_ += taken;
        done += taken;
    }
    return std::nullopt;
}

// Nothing here remembers a stop: after tooLarge the refused body is still unread and would be
// taken for a prefix, so the caller must not call again.
FrameResult FrameReader::next() {
    unsigned char prefix[4];
    if (auto end = readExactly(reinterpret_cast<char*>(prefix), sizeof prefix, true)) return *end;
    const std::size_t length = frameLength(prefix);
    // Refused before anything is allocated for it.
    if (length > kMaximumFrameSize) return InputEnd::tooLarge;
    std::string text(length, '\0');
    if (auto end = readExactly(text.data(), length, false)) return *end;
    return FrameText{std::move(text)};
}

std::string encodeFrame(std::string_view json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string frame;
    frame.reserve(4 + json.size());
    // Lowest byte first, the inverse of frameLength: 258 becomes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    frame.append(json);
    return frame;
}

bool FrameWriter::write(const platform::json::OrderedJson& message) {
    std::string json;
    try {
        json = platform::json::write(message);
    } catch (const platform::json::OrderedJson::exception&) {  // text that is not UTF-8
        return false;
    }
    if (json.size() > kMaximumFrameSize) return false;
    const auto frame = encodeFrame(json);
    // Held until the whole frame is out, because a pipe may take only part of it per call and
    // another thread's frame could otherwise land in between.
    std::lock_guard guard(mutex_);
    std::size_t done = 0;
    while (done < frame.size()) {
        const auto wrote = ::write(fd_, frame.data() + done, frame.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace quarnel
