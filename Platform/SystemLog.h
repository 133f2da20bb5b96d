#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The unified system log: journald when its socket exists, standard error otherwise.
class SystemLog {
public:
    enum class Priority { error = 3, defaultPriority = 5, info = 6, debug = 7 };

    // subsystem and category become journal fields; message is written as it is.
    static void write(Priority priority, std::string_view subsystem, std::string_view category,
                      std::string_view message);

    // Lines of one subsystem and category gathered to be written together: standard error takes them all in one
    // write, the journal one entry per line, as write() would have sent each. Not thread-safe.
    class Lines {
    public:
        Lines(std::string subsystem, std::string category);
        void add(Priority priority, std::string_view message);
        bool empty() const { return lines_.empty(); }
        // Forgets the lines; a burst's capacity beyond kKeptCapacity is released rather than kept.
        void clear();

        static constexpr std::size_t kKeptCapacity = 64 * 1024;

    private:
        friend class SystemLog;
        struct Line {
            Priority priority;
            // The line as standard error takes it is text_[begin, end); its message starts at messageBegin and
            // ends before the line's new line.
            std::size_t begin;
            std::size_t messageBegin;
            std::size_t end;
        };
        std::string subsystem_;
        std::string category_;
        std::string text_;
        std::vector<Line> lines_;
    };
    static void write(const Lines& lines);

    // While a sink is installed, messages go to it instead (tests read what the libraries reported);
    // null restores the journal or standard error. The sink runs on the writing thread.
    using Sink = std::function<void(Priority priority, std::string_view subsystem, std::string_view category,
                                    std::string_view message)>;
    static void installSink(Sink sink);
};

}  // namespace platform
