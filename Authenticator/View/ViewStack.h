#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel {

// The rules of the main window's screen stack, without any widget: one presented screen over a history of the
// screens it covers (oldest first, index 0 is the root), and tags that remember a history depth. Each operation
// changes the stack at once and answers what the container has to do to the views on display; the container
// adds the fades. `View` is anything with identity and ==: a widget pointer in the window, a recorded screen in
// flow tests. Not thread-safe: its owner keeps it on one thread.
template <class View>
class ViewStack {
public:
    // What one operation asks of the container.
    struct Change {
        // Becomes the presented view: placed under the leaving view when `shownBelow`, on top of it otherwise.
        std::optional<View> shown;
        bool shownBelow = false;
        // Leaves the container (after its fade, when animated). It may still be in the history (a covered view
        // goes out of the view tree but stays in the stack); see `released`.
        std::optional<View> leaving;
        // Views that are in the stack no more and will never be shown again, `leaving` among them when it left
        // the stack. The container lets go of them.
        std::vector<View> released;

        bool empty() const { return !shown && !leaving && released.empty(); }
    };

    const std::optional<View>& presented() const { return presented_; }
    const std::vector<View>& history() const { return history_; }
    const std::map<std::string, std::size_t>& tagged() const { return tagged_; }

    // Whether the view is presented or waiting in the history.
    bool contains(const View& view) const {
        return (presented_ && *presented_ == view) || std::find(history_.begin(), history_.end(), view) != history_.end();
    }

    // Makes the view the presented one; answers the view presented before, which the caller places it against.
    std::optional<View> add(View view) { return std::exchange(presented_, std::move(view)); }

    // The view went out of the container: when it was the presented one, nothing is presented any more.
    void remove(const View& view) {
        if (presented_ && *presented_ == view) presented_.reset();
    }

    // Remembers the current history depth under the tag (a tag taken again is moved to the new depth).
    void recordTag(std::string tag) { tagged_[std::move(tag)] = history_.size(); }

    // A new screen on top; the presented one moves into the history.
    Change push(View view) {
        Change change;
        if (presented_) {
            history_.push_back(*presented_);
            change.leaving = presented_;
        }
        presented_ = view;
        change.shown = std::move(view);
        return change;
    }

    // Back one screen. With an empty history the presented view leaves and nothing is presented.
    Change pop() {
        Change change;
        change.leaving = std::exchange(presented_, std::nullopt);
        if (!history_.empty()) {
            presented_ = history_.back();
            history_.pop_back();
            change.shown = presented_;
            change.shownBelow = true;
        }
        if (change.leaving) releaseIfGone(*change.leaving, change);
        return change;
    }

    // Back to the screen that was presented when the tag was taken. A tag is used once; an unknown tag, or one
    // whose screen has left the history, changes nothing else.
    Change popToTag(const std::string& tag) {
        const auto found = tagged_.find(tag);
        if (found == tagged_.end()) return {};
        const auto depth = found->second;
        tagged_.erase(found);
        if (depth >= history_.size()) return {};
        return popToDepth(depth);
    }

    // Back to the earliest screen of the history, counting from the root, that `matches`; it becomes the
    // presented one. With no such screen in the history nothing changes.
    template <class Predicate>
    Change popToFirst(Predicate matches) {
        const auto found = std::find_if(history_.begin(), history_.end(), matches);
        if (found == history_.end()) return {};
        return popToDepth(static_cast<std::size_t>(found - history_.begin()));
    }

    // Back to the root screen with an empty history; with an empty history nothing changes. Tags stay.
    Change popToRoot() {
        if (history_.empty()) return {};
        Change change;
        change.leaving = std::exchange(presented_, history_.front());
        change.shown = presented_;
        change.shownBelow = true;
        auto dropped = std::move(history_);
        history_.clear();
        if (change.leaving) releaseIfGone(*change.leaving, change);
        for (auto it = dropped.begin() + 1; it != dropped.end(); ++it) releaseIfGone(*it, change);
        return change;
    }

    // The view becomes the root and the only screen: the presented view leaves, and every other view of the stack
    // is released. Tags stay.
    Change replaceRoot(View view) {
        Change change;
        auto previous = std::exchange(presented_, view);
        if (previous && !(*previous == view)) change.leaving = std::move(previous);
        auto dropped = std::move(history_);
        history_.clear();
        change.shown = std::move(view);
        if (change.leaving) releaseIfGone(*change.leaving, change);
        for (const auto& earlier : dropped) releaseIfGone(earlier, change);
        return change;
    }

private:
    // Presents the history's entry at depth again; the entries above it and the presented view leave.
    Change popToDepth(std::size_t depth) {
        std::vector<View> dropped(history_.begin() + static_cast<std::ptrdiff_t>(depth) + 1, history_.end());
        history_.resize(depth + 1);
        auto change = pop();
        for (auto& view : dropped) releaseIfGone(view, change);
        return change;
    }

    // A view pushed twice is still in the stack after one of its places goes; it is released with the last.
    void releaseIfGone(const View& view, Change& change) const {
        if (contains(view)) return;
        if (std::find(change.released.begin(), change.released.end(), view) != change.released.end()) return;
        change.released.push_back(view);
    }

    std::vector<View> history_;
    std::map<std::string, std::size_t> tagged_;
    std::optional<View> presented_;
};

}  // namespace quarnel
