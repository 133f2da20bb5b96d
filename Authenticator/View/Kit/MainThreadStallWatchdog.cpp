#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quarnel {

MainThreadStallWatchdog::MainThreadStallWatchdog(std::optional<std::filesystem::path> report) {
    if (report) {
        reportDescriptor_ = ::open(report->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (reportDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open the stall report");
        writeReport();
    }
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTick);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    sinceLastTick_.start();
    timer_.start();
}

MainThreadStallWatchdog::~MainThreadStallWatchdog() {
    if (reportDescriptor_ >= 0) ::close(reportDescriptor_);
}

std::unique_ptr<MainThreadStallWatchdog> MainThreadStallWatchdog::fromEnvironment() {
    const char* report = std::getenv(kReportVariable);
    if (!report || !*report) return nullptr;
    return std::make_unique<MainThreadStallWatchdog>(std::filesystem::path(report));
}

void MainThreadStallWatchdog::tick() {
    const auto elapsed = std::chrono::milliseconds(sinceLastTick_.restart());
    const auto late = elapsed - kTick;
    if (late <= longest_) return;
    longest_ = late;
    writeReport();
}

void MainThreadStallWatchdog::writeReport() const {
    if (reportDescriptor_ < 0) return;
    // A few bytes to a local file, only when the figure grows: the measurement's own cost stays far below a tick.
    const std::string figure = std::to_string(longest_.count()) + "\n";
    // A failed write leaves the last figure, which a reader takes as no stall: the tests that read it fail then.
    if (::ftruncate(reportDescriptor_, 0) != 0) return;
    if (::pwrite(reportDescriptor_, figure.data(), figure.size(), 0) < 0) return;
}

}  // namespace quarnel
