#pragma once
// Doubles shared by the Gatewick host's tests: pipes standing in for the browser's standard streams, and a
// frame reader that collects answers with a bounded wait.

#include <fcntl.h>
#include <unistd.h>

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
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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
    void closeEnd(int end) {
        if (fds_[end] >= 0) ::close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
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
