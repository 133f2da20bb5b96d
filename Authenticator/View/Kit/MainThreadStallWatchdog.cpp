#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quarnel {

MainThreadStallWatchdog::MainThreadStallWatchdog(std::optional<std::filesystem::path> report) {
    if (report) {
        reportDescriptor_ =
            ::open(report->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (reportDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open the stall report");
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
    const auto stall = std::chrono::milliseconds(sinceLastTick_.restart()) - kTick;
    if (stall >= kReportedStall) appendToReport(stall);
    longest_ = std::max(longest_, stall);
}

void MainThreadStallWatchdog::appendToReport(std::chrono::milliseconds stall) const {
    if (reportDescriptor_ < 0) return;
    // One short line to a local file, only after a stall: the measurement's own cost stays far below a tick. A line
    // that cannot be written is lost, and the test that reads the report sees a stall fewer.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const std::string line = std::to_string(now.count()) + " " + std::to_string(stall.count()) + "\n";
    if (::write(reportDescriptor_, line.data(), line.size()) < 0) return;
}

}  // namespace quarnel
