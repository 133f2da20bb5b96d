/*
 * Copies descriptor 1 to a free number of 3 or above, then overwrites it with standard error; the
 * other order would lose the original output.
 */
#include "Authenticator/Gatewick/OutputGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quarnel {

int takeStandardOutputForFrames() {
    const int frames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (frames < 0) throw std::system_error(errno, std::generic_category(), "cannot keep standard output");
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // close may change errno, so the dup2 error is kept first.
        const int error = errno;
        ::close(frames);
        throw std::system_error(error, std::generic_category(), "cannot point standard output at standard error");
    }
    return frames;
}

}  // namespace quarnel
