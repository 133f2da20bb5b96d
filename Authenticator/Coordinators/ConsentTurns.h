#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "Platform/ThreadChecks.h"

namespace quarnel {

// The sign-in flows' turns at the main window's consent screen: one flow at a time shows its confirmation, the
// others wait in the order they asked. A flow's turn lasts until it ends its turn (when its sign-in has reported and
// the window is back where it was), so a screen is never pushed over another flow's. Main queue only.
class ConsentTurns {
public:
    using Turn = std::uint64_t;

    ConsentTurns();

    // Queues onTurn; it runs on the main queue once every turn asked for earlier has ended (in a later main-queue
    // item even when no other flow waits, never inside this call).
    Turn wait(std::function<void()> onTurn);
    // Ends a turn that has come, or takes a waiting one out of the line; the next one waiting gets its turn. Ending
    // a turn twice, or one that is not known, does nothing.
    void end(Turn turn);

    // The turn whose screen may show, when one has come; how many wait behind it.
    std::optional<Turn> current() const;
    std::size_t waiting() const;

private:
    void giveNextTurn();

    std::optional<Turn> current_;
    std::deque<std::pair<Turn, std::function<void()>>> waiting_;
    Turn lastTurn_ = 0;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
