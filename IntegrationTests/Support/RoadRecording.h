#pragma once

// Test support: what the stations of a road marked with the road probe (Platform/RoadProbe.h) while a recording was
// installed, and how often the road changed thread or queue between them. Header-only; used by test binaries only.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/RoadProbe.h"

namespace quarnel::testsupport {

// What the stations marked while it was installed, in the order they marked. One at a time in a process.
class RoadRecording {
public:
    struct Station {
        std::string name;
        std::string queue;  // "main" on the main thread
        std::thread::id thread;
    };

    RoadRecording() {
        const std::lock_guard lock(mutex_);
        stations_.clear();
        platform::road_probe::install(&record);
    }
    ~RoadRecording() { platform::road_probe::install(nullptr); }
    RoadRecording(const RoadRecording&) = delete;
    RoadRecording& operator=(const RoadRecording&) = delete;

    std::vector<Station> stations() const {
        const std::lock_guard lock(mutex_);
        return stations_;
    }

    // The number of changes of thread or queue between stations in a row.
    static int hops(const std::vector<Station>& road) {
        int count = 0;
        for (std::size_t i = 1; i < road.size(); ++i) {
            if (isHop(road[i - 1], road[i])) ++count;
        }
        return count;
    }

    // One station a line, "name  [queue #thread]", with a marker where the road hops.
    static std::string describe(const std::vector<Station>& road) {
        std::map<std::thread::id, int> threadNumbers;
        std::string text;
        for (std::size_t i = 0; i < road.size(); ++i) {
            const auto& station = road[i];
            const auto number = threadNumbers.try_emplace(station.thread, int(threadNumbers.size()) + 1).first->second;
            const bool hop = i > 0 && isHop(road[i - 1], station);
            text += std::string(hop ? "-> " : "   ") + station.name + "  [" +
                    (station.queue.empty() ? std::string("no queue") : station.queue) + " #" +
                    std::to_string(number) + "]\n";
        }
        return text;
    }

    // Whether the road passes the expected stations in this order (with others between them).
    static bool passesInOrder(const std::vector<Station>& road, const std::vector<std::string>& expected) {
        std::size_t next = 0;
        for (const auto& station : road) {
            if (next < expected.size() && station.name == expected[next]) ++next;
        }
        return next == expected.size();
    }

    // The stations where the main thread works for the road, in order.
    static std::vector<std::string> onMain(const std::vector<Station>& road) {
        std::vector<std::string> names;
        for (const auto& station : road) {
            if (station.queue == "main") names.push_back(station.name);
        }
        return names;
    }

private:
    static bool isHop(const Station& from, const Station& to) {
        return to.thread != from.thread || to.queue != from.queue;
    }

    static void record(std::string_view station, std::string_view queue) {
        const bool onMain = platform::MainQueue::isMainThread();
        const std::lock_guard lock(mutex_);
        stations_.push_back(Station{std::string(station), onMain ? std::string("main") : std::string(queue),
                                    std::this_thread::get_id()});
    }

    static inline std::mutex mutex_;
    static inline std::vector<Station> stations_;
};

}  // namespace quarnel::testsupport
