// The floor of Gatewick's start-to-first-answer benchmark: a native-messaging host that does nothing but start
// and echo each frame back, with no library beyond the C++ runtime.
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

bool readExactly(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto got = ::read(STDIN_FILENO, buffer + done, size - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

int main() {
    for (;;) {
        unsigned char prefix[4];
        if (!readExactly(reinterpret_cast<char*>(prefix), 4)) return 0;
        const std::uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
        if (length > (1u << 20)) return 1;
        std::string frame(reinterpret_cast<char*>(prefix), 4);
        frame.resize(4 + length);
        if (!readExactly(frame.data() + 4, length)) return 1;
        std::size_t done = 0;
        while (done < frame.size()) {
            const auto wrote = ::write(STDOUT_FILENO, frame.data() + done, frame.size() - done);
            if (wrote <= 0) return 1;
            done += static_cast<std::size_t>(wrote);
        }
    }
}
