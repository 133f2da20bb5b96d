/*
 * Keeps at most one current turn and a first-in, first-out line behind it: wait() and end() change
 * them on the main queue, and giveNextTurn() moves the front of the line into current_.
 */
#include "Authenticator/Coordinators/ConsentTurns.h"

#include <algorithm>

#include "Platform/Dispatch.h"

namespace quarnel {

ConsentTurns::ConsentTurns() : onMain_(platform::DispatchQueue::main()) {}

ConsentTurns::Turn ConsentTurns::wait(std::function<void()> onTurn) {
    onMain_.check();
    // Counted up before use, so the first turn is 1 and a later flow gets a higher number.
    const Turn turn = ++lastTurn_;
    waiting_.emplace_back(turn, std::move(onTurn));
    if (!current_) giveNextTurn();
    return turn;
}

void ConsentTurns::end(Turn turn) {
    onMain_.check();
    if (current_ == turn) {
        current_.reset();
        giveNextTurn();
        return;
    }
    const auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                      [turn](const auto& entry) { return entry.first == turn; });
    if (waiting != waiting_.end()) waiting_.erase(waiting);
}

std::optional<ConsentTurns::Turn> ConsentTurns::current() const {
    onMain_.check();
    return current_;
}

std::size_t ConsentTurns::waiting() const {
    onMain_.check();
    return waiting_.size();
}

void ConsentTurns::giveNextTurn() {
    if (waiting_.empty()) return;
    auto [turn, onTurn] = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before the callback has run, so a wait() made in between joins the line and starts no
    // second turn.
    current_ = turn;
    // Later, so that a flow that ends inside its turn's start (an expired challenge) leaves this call first.
    platform::DispatchQueue::main()->async(std::move(onTurn));
}

}  // namespace quarnel
