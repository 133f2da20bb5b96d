#pragma once
// Doubles shared by the Gatewick host's tests: pipes standing in for the browser's standard streams, and a
// frame reader that collects answers with a bounded wait.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Authenticator/Gatewick/NativeMessaging.h"
#include "Platform/Json.h"

namespace quarnel::testing {

class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fds_[0] = fds[0];
        fds_[1] = fds[1];
    }
    ~Pipe() {
        closeReadEnd();
        closeWriteEnd();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeReadEnd() { closeEnd(0); }
    void closeWriteEnd() { closeEnd(1); }

    void writeFrame(const std::string& json) { writeBytes(encodeFrame(json)); }
    void writeBytes(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto wrote = ::write(fds_[1], bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) throw std::runtime_error("pipe write");
            done += static_cast<std::size_t>(wrote);
        }
    }

private:
    // A handler on a worker may close an end while the test closes it too: each end is closed once.
    void closeEnd(int end) {
        const int fd = fds_[end].exchange(-1);
        if (fd >= 0) ::close(fd);
    }
    std::atomic<int> fds_[2] = {-1, -1};
};

// Every frame on the descriptor until it ends; throws when a frame is broken.
inline std::vector<platform::json::Json> readAllFrames(int fd) {
    FrameReader reader(fd);
    std::vector<platform::json::Json> frames;
    for (;;) {
        auto next = reader.next();
        if (auto* end = std::get_if<InputEnd>(&next)) {
            if (*end != InputEnd::endOfInput) throw std::runtime_error(describe(*end));
            return frames;
        }
        frames.push_back(platform::json::parse(std::get<FrameText>(next).text));
    }
}

}  // namespace quarnel::testing
