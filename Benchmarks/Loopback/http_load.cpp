// A small HTTP load generator for the loopback comparison (loopback_vs_nginx.py): each of `concurrency` threads
// sends the same request on a new connection to 127.0.0.1:<port>, reads the answer to the end of the stream and
// resets the connection (no TIME_WAIT is left behind), for the given number of seconds. Meanwhile `idle`
// connections that send nothing and `trickle` connections that send one byte of the request per second are held
// open. Writes one JSON line to RESULT_FILE: answers, errors, answers per second, p50 and p99 in milliseconds, the
// status codes.
//
//     http-load PORT REQUEST_FILE CONCURRENCY SECONDS RESULT_FILE [IDLE] [TRICKLE]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../LoopbackConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr timeval kStallBound{5, 0};  // an answer that takes longer counts as an error

int connectTo(std::uint16_t port) {
    const int fd = connectToLoopback(port);
    if (fd < 0) return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kStallBound, sizeof kStallBound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kStallBound, sizeof kStallBound);
    return fd;
}

void resetAndClose(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// The status code of one exchange, or 0 when it failed.
int exchange(std::uint16_t port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        resetAndClose(fd);
        return 0;
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            resetAndClose(fd);
            return 0;
        }
        if (n == 0) break;
        if (answer.size() < 64) answer.append(buffer, static_cast<std::size_t>(n));
    }
    resetAndClose(fd);
    // "HTTP/1.1 200 ..."
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(answer.c_str() + 9);
}

struct Worker {
    std::vector<double> milliseconds;
    std::map<int, long> statuses;
    long errors = 0;
};

std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty()) return 0;
    const auto index = std::min(samples.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: http-load PORT REQUEST_FILE CONCURRENCY SECONDS RESULT_FILE [IDLE] [TRICKLE]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string request = readFile(argv[2]);
    const int concurrency = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    const char* resultFile = argv[5];
    const int idle = argc > 6 ? std::atoi(argv[6]) : 0;
    const int trickle = argc > 7 ? std::atoi(argv[7]) : 0;
    if (request.empty() || concurrency < 1 || seconds <= 0) return 2;

    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // The held connections: opened before the load starts, closed after it.
    std::vector<int> idleConnections;
    for (int i = 0; i < idle; ++i) {
        if (const int fd = connectTo(port); fd >= 0) idleConnections.push_back(fd);
    }
    std::vector<int> trickleConnections;
    for (int i = 0; i < trickle; ++i) {
        if (const int fd = connectTo(port); fd >= 0) trickleConnections.push_back(fd);
    }
    const auto heldShort = static_cast<long>(idle + trickle) -
                           static_cast<long>(idleConnections.size() + trickleConnections.size());

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::atomic<bool> loadRunning{true};
    std::thread trickler([&] {
        std::size_t sent = 0;
        while (loadRunning && !trickleConnections.empty()) {
            for (const int fd : trickleConnections) {
                (void)::send(fd, request.data() + (sent % request.size()), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            ++sent;
            for (int tick = 0; tick < 10 && loadRunning; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::vector<Worker> workers(static_cast<std::size_t>(concurrency));
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (auto& worker : workers) {
        threads.emplace_back([&worker, &request, port, deadline] {
            while (Clock::now() < deadline) {
                const auto start = Clock::now();
                const int status = exchange(port, request);
                if (status == 0) {
                    ++worker.errors;
                    continue;
                }
                ++worker.statuses[status];
                worker.milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    loadRunning = false;
    trickler.join();
    for (const int fd : idleConnections) resetAndClose(fd);
    for (const int fd : trickleConnections) resetAndClose(fd);

    std::vector<double> all;
    std::map<int, long> statuses;
    long errors = heldShort;
    for (auto& worker : workers) {
        all.insert(all.end(), worker.milliseconds.begin(), worker.milliseconds.end());
        for (const auto& [status, count] : worker.statuses) statuses[status] += count;
        errors += worker.errors;
    }
    const auto answers = all.size();
    const double p50 = percentile(all, 0.50);
    const double p99 = percentile(all, 0.99);
    std::ofstream result(resultFile, std::ios::trunc);
    result << "{\"answers\": " << answers << ", \"errors\": " << errors
           << ", \"rps\": " << static_cast<double>(answers) / elapsed << ", \"p50_ms\": " << p50
           << ", \"p99_ms\": " << p99 << ", \"statuses\": {";
    bool first = true;
    for (const auto& [status, count] : statuses) {
        result << (first ? "" : ", ") << '"' << status << "\": " << count;
        first = false;
    }
    result << "}}\n";
    if (!result.flush()) {
        std::fprintf(stderr, "http-load: cannot write %s\n", resultFile);
        return 1;
    }
    return 0;
}
