#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Json.h"

namespace quarnel {

// The browser's native-messaging framing, both ways: a 32-bit length in little-endian byte order, then that
// many bytes of UTF-8 JSON text. The browser never sends more than 4 GiB and accepts at most 1 MiB from a host;
// this host refuses the same 1 MiB on the way in, so a hostile or broken peer cannot make it buffer more.
inline constexpr std::size_t kMaximumFrameSize = std::size_t{1} << 20;

// One incoming frame, or why the input ended.
struct FrameText {
    std::string text;  // at most kMaximumFrameSize bytes; the request decoder checks that it is UTF-8
};
enum class InputEnd {
    endOfInput,    // the peer closed its end between two frames
    truncated,     // the input ended inside a frame
    tooLarge,      // a frame announced more than kMaximumFrameSize bytes
    readFailed,    // the descriptor could not be read
};
using FrameResult = std::variant<FrameText, InputEnd>;

// "end of input", "truncated frame", ... for the log.
const char* describe(InputEnd end);

// The length announced by a frame's four-byte prefix.
std::uint32_t frameLength(const unsigned char (&prefix)[4]);

// Splits a byte stream that is already in memory into frames (the fuzz target and tests feed it whole
// streams). Each call yields the next frame or the reason the stream stops there.
class FrameDecoder {
public:
    explicit FrameDecoder(std::string_view stream) : rest_(stream) {}
    FrameResult next();

private:
    std::string_view rest_;
    bool ended_ = false;
};

// Reads frames from a descriptor, blocking; retries interrupted reads. Used by one thread at a time. It reads the
// descriptor in blocks of up to kReadBlockSize bytes, so that a run of small frames costs a read per block rather
// than two per frame; the bytes it holds beyond the frame it answers are at most one block.
class FrameReader {
public:
    static constexpr std::size_t kReadBlockSize = 64 * 1024;

    explicit FrameReader(int fd) : fd_(fd) {}
    FrameResult next();

private:
    // Fills buffer completely: none; else the reason the input ended first (cleanly only at a frame's start).
    std::optional<InputEnd> readExactly(char* buffer, std::size_t size, bool atFrameStart);

    int fd_;
    std::string block_;         // bytes read from the descriptor and not yet handed out, from blockStart_ on
    std::size_t blockStart_ = 0;
};

// The frame of one JSON value: prefix and compact text.
std::string encodeFrame(std::string_view json);

// Writes whole frames to a descriptor; any thread, one frame at a time, never interleaved. A frame the browser
// would refuse (over kMaximumFrameSize) is not written.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : fd_(fd) {}
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // False when the frame is too large or the descriptor refused it (the browser has gone).
    bool write(const platform::json::OrderedJson& message);

private:
    std::mutex mutex_;
    int fd_;
};

}  // namespace quarnel
