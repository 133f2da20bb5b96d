/*
 * Checks the length-prefixed framing that the browser and the host speak, on strings held in
 * memory and over a real pipe. Each decoding step yields either a frame's text or an InputEnd
 * saying why the input stopped, so the tests step forward until the end they expect. The pipe
 * tests put the writers on other threads, because a read blocks until bytes arrive and a pipe
 * holds only so much.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Authenticator/Gatewick/NativeMessaging.h"
#include "Authenticator/Gatewick/Tests/Host/HostTestSupport.h"

namespace quarnel {
namespace {

using testing::Pipe;

// A frame's four-byte prefix announcing length.
std::string prefix(std::uint32_t length) {
    // Shifts of 0, 8, 16 and 24 put the low byte first whatever the machine's own byte order: 258
    // gives 02 01 00 00.
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((length >> shift) & 0xff));
    return bytes;
}

// The InputEnd is kept as the last element, so a stream of n whole frames gives n + 1 results.
std::vector<FrameResult> decodeAll(const std::string& stream) {
    FrameDecoder decoder(stream);
    std::vector<FrameResult> results;
    for (;;) {
        results.push_back(decoder.next());
        if (std::holds_alternative<InputEnd>(results.back())) return results;
    }
}

TEST(FrameTests, TheLengthIsLittleEndianAndCountsBytesNotCharacters) {
    const std::string text = "{\"a\":\"\xC3\xA9\"}";  // 10 bytes, 9 characters
    const auto frame = encodeFrame(text);
    ASSERT_EQ(frame.size(), 4 + text.size());
    // The explicit size 4 is needed because the literal holds zero bytes; built from the pointer
    // alone, the string would stop after 0x0a.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x0a\x00\x00\x00", 4));
    // Low byte first: 2 + 1 * 256 = 258.
    const unsigned char big[4] = {0x02, 0x01, 0x00, 0x00};
    EXPECT_EQ(frameLength(big), 258u);
    // The top bit of the last byte must stay a magnitude bit; read as signed, this length would
    // turn negative and slip under a limit check.
    const unsigned char top[4] = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(frameLength(top), 0x80000000u);
}

TEST(FrameTests, AStreamEndsCleanlyOnlyBetweenFrames) {
    const std::string one = encodeFrame("{}");
    const std::string atLimit = encodeFrame(std::string(kMaximumFrameSize, ' '));
    struct Case {
        const char* label;
        std::string stream;
        std::size_t frames;
        InputEnd end;
    };
    // The frame "{}" takes 6 bytes, so 2 bytes of it stop inside the prefix and 5 bytes stop one
    // byte into the body. An oversized length has to win over a missing body: with one byte of
    // body present, the result is tooLarge and not truncated.
    const std::vector<Case> cases = {
        {"empty input", "", 0, InputEnd::endOfInput},
        {"two frames", one + one, 2, InputEnd::endOfInput},
        {"an empty frame", prefix(0), 1, InputEnd::endOfInput},
        {"a frame of exactly 1 MiB", atLimit, 1, InputEnd::endOfInput},
        {"half a prefix", one + one.substr(0, 2), 1, InputEnd::truncated},
        {"a body cut short", one + one.substr(0, 5), 1, InputEnd::truncated},
        {"one byte over 1 MiB", prefix(kMaximumFrameSize + 1) + "x", 0, InputEnd::tooLarge},
        {"a length of 4 GiB - 1", one + prefix(0xffffffffu), 1, InputEnd::tooLarge},
    };
    for (const auto& c : cases) {
        const auto results = decodeAll(c.stream);
        ASSERT_EQ(results.size(), c.frames + 1) << c.label;
        EXPECT_EQ(std::get<InputEnd>(results.back()), c.end) << c.label;
    }
}

TEST(FrameTests, TheReaderWaitsForFramesThatArriveInPiecesAndRefusesAHugeOneUnread) {
    Pipe pipe;
    const auto frame = encodeFrame("{\"id\":1}");
    // One byte per write makes the reader assemble both prefix and body from partial reads.
    std::thread writer([&] {
        for (char byte : frame) {
            ASSERT_EQ(::write(pipe.writeEnd(), &byte, 1), 1);
        }
        const auto huge = prefix(kMaximumFrameSize + 1);
        ASSERT_EQ(::write(pipe.writeEnd(), huge.data(), huge.size()), 4);
    });
    FrameReader reader(pipe.readEnd());
    const auto first = reader.next();
    ASSERT_TRUE(std::holds_alternative<FrameText>(first));
    EXPECT_EQ(std::get<FrameText>(first).text, "{\"id\":1}");
    // Refused from its prefix alone: the body was never sent, so reading it would block.
    const auto second = reader.next();
    ASSERT_TRUE(std::holds_alternative<InputEnd>(second));
    EXPECT_EQ(std::get<InputEnd>(second), InputEnd::tooLarge);
    writer.join();
    pipe.closeWriteEnd();
}

TEST(FrameTests, WritersOnManyThreadsNeverInterleaveAndAFrameOverTheLimitIsNotWritten) {
    Pipe pipe;
    FrameWriter writer(pipe.writeEnd());
    // The quotes around the JSON string take it two bytes past the limit. Nothing reads the pipe
    // yet, and a stray byte here would also spoil the first frame read below.
    EXPECT_FALSE(writer.write(platform::json::OrderedJson(std::string(kMaximumFrameSize, 'x'))));
    constexpr int kThreads = 4;
    constexpr int kFrames = 50;
    const std::string filler(3000, 'f');  // frames larger than the pipe's atomic write size
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_TRUE(writer.write({{"thread", t}, {"index", i}, {"filler", filler}}));
            }
        });
    }
    // The joins need their own thread: 200 frames of over 3000 bytes exceed 600,000 bytes, more
    // than a pipe holds by default, so the writers finish only while this test reads. The write
    // end closes after the joins, which gives the reader its clean end.
    std::thread closer([&] {
        for (auto& thread : threads) thread.join();
        pipe.closeWriteEnd();
    });
    FrameReader reader(pipe.readEnd());
    // Frames of different threads may mix in any order, but those of one thread must arrive with
    // indexes 0, 1, 2 and so on.
    std::vector<int> nextIndex(kThreads, 0);
    for (int read = 0; read < kThreads * kFrames; ++read) {
        const auto result = reader.next();
        // The streamed text is evaluated only on failure; std::get<InputEnd> would throw on a good
        // frame.
        ASSERT_TRUE(std::holds_alternative<FrameText>(result)) << describe(std::get<InputEnd>(result));
        const auto message = platform::json::parse(std::get<FrameText>(result).text);
        const int thread = message["thread"].get<int>();
        EXPECT_EQ(message["index"].get<int>(), nextIndex[thread]++);
    }
    EXPECT_EQ(std::get<InputEnd>(reader.next()), InputEnd::endOfInput);
    closer.join();
}

}  // namespace
}  // namespace quarnel
