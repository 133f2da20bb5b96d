/*
 * Runs short text scripts against a ViewStack whose views are plain strings, so two views with the
 * same name are the same view to the stack. Each row of the table holds the steps and what must be
 * true afterwards; run turns one step into one call on the stack. Only the Change returned by the
 * last step is checked, together with the stack's final state, so the earlier steps just set the
 * scene. The closing test calls the stack directly.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/View/ViewStack.h"

namespace quarnel {

namespace {

using Stack = ViewStack<std::string>;
using Views = std::vector<std::string>;

// One step of a script: "push X", "pop", "tag T", "popToTag T", "popToRoot", "popToFirst K" (the earliest view of
// the history whose name begins with K), "replaceRoot X".
Stack::Change run(Stack& stack, const std::string& step) {
    // The step is split at its first space: "push U1" gives the verb "push" and the argument "U1".
    // In "pop" no space is found, so the whole step is the verb and the argument stays empty.
    const auto space = step.find(' ');
    const auto verb = step.substr(0, space);
    const auto argument = space == std::string::npos ? std::string() : step.substr(space + 1);
    if (verb == "push") return stack.push(argument);
    if (verb == "pop") return stack.pop();
    if (verb == "popToTag") return stack.popToTag(argument);
    if (verb == "popToRoot") return stack.popToRoot();
    if (verb == "replaceRoot") return stack.replaceRoot(argument);
    if (verb == "popToFirst") {
        return stack.popToFirst([&](const std::string& view) { return view.starts_with(argument); });
    }
    // Recording a tag asks nothing of the container, so the step reports an empty change.
    if (verb == "tag") {
        stack.recordTag(argument);
        return {};
    }
    // A misspelt verb fails the case here; otherwise it could pass for a step that changes
    // nothing.
    ADD_FAILURE() << "unknown step " << step;
    return {};
}

struct StackCase {
    const char* name;
    std::vector<std::string> steps;
    // After the last step:
    std::optional<std::string> presented;
    // The views under the presented one, oldest first: after "push R", "push W", "push P" this is
    // R, W.
    Views history;
    // What the last step asked of the container.
    std::optional<std::string> shown;
    // Compared only when a view is shown. It is true where a pop brings a view back beneath the
    // leaving one, and false for push and replaceRoot.
    bool shownBelow;
    // The view that goes out of the container, which need not be released: when B is pushed over
    // A, A leaves but stays in the history.
    std::optional<std::string> leaving;
    // The order counts. The view that was presented comes first, then the dropped history from
    // oldest to newest, as in P, W, U2 when popToFirst goes back to U1.
    Views released;
    // Tags still recorded, as name@depth. The depth is the length of the history when the tag was
    // recorded: with B presented over A, tag T gives "T@1".
    std::vector<std::string> tags;
};

class ViewStackRules : public ::testing::TestWithParam<StackCase> {};

TEST_P(ViewStackRules, endsWithTheScreensAndChangesOfTheRules) {
    const auto& expected = GetParam();
    Stack stack;
    // Overwritten by every step, so the change of the last one is what remains.
    Stack::Change last;
    for (const auto& step : expected.steps) last = run(stack, step);

    EXPECT_EQ(stack.presented(), expected.presented);
    EXPECT_EQ(stack.history(), expected.history);
    EXPECT_EQ(last.shown, expected.shown);
    if (expected.shown) {
        EXPECT_EQ(last.shownBelow, expected.shownBelow);
    }
    EXPECT_EQ(last.leaving, expected.leaving);
    EXPECT_EQ(last.released, expected.released);
    std::vector<std::string> tags;
    for (const auto& [tag, depth] : stack.tagged()) tags.push_back(tag + "@" + std::to_string(depth));
    EXPECT_EQ(tags, expected.tags);
}

// To trace one row, aTagIsUsedOnce records T at depth 0, and the first popToTag goes back to A and
// uses the tag up. After "push D" the second popToTag finds no tag, so D stays over A and the last
// change is empty. The function at the end makes each row's name part of its test's name, so names
// must be unique and keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewStackRules,
    ::testing::Values(
        // The covered view leaves the container but stays in the stack, so it is not released.
        StackCase{"pushCoversThePresentedView", {"push A", "push B"}, "B", {"A"}, "B", false, "A", {}, {}},
        StackCase{"popShowsThePreviousViewUnderTheCurrent", {"push A", "push B", "pop"}, "A", {}, "A", true, "B",
                  {"B"}, {}},
        StackCase{"popWithAnEmptyHistoryEmptiesTheContainer", {"push A", "pop"}, std::nullopt, {}, std::nullopt,
                  false, "A", {"A"}, {}},
        StackCase{"popOnAnEmptyContainerDoesNothing", {"pop"}, std::nullopt, {}, std::nullopt, false, std::nullopt,
                  {}, {}},
        StackCase{"tagAtDepthZeroReturnsToTheRoot", {"push A", "tag T", "push B", "push C", "popToTag T"}, "A", {},
                  "A", true, "C", {"C", "B"}, {}},
        StackCase{"aTagIsUsedOnce", {"push A", "tag T", "push B", "push C", "popToTag T", "push D", "popToTag T"}, "D",
                  {"A"}, std::nullopt, false, std::nullopt, {}, {}},
        StackCase{"tagAtDepthOneReturnsToTheSecondScreen",
                  {"push A", "push B", "tag T", "push C", "push D", "popToTag T"}, "B", {"A"}, "B", true, "D",
                  {"D", "C"}, {}},
        StackCase{"aTagWhoseScreenHasGoneIsDroppedAndIgnored", {"push A", "push B", "tag T", "pop", "popToTag T"},
                  "A", {}, std::nullopt, false, std::nullopt, {}, {}},
        StackCase{"anUnknownTagDoesNothing", {"push A", "push B", "popToTag T"}, "B", {"A"}, std::nullopt, false,
                  std::nullopt, {}, {}},
        StackCase{"popToRootShowsTheFirstScreenAndKeepsStaleTags",
                  {"push A", "push B", "tag T", "push C", "popToRoot"}, "A", {}, "A", true, "C", {"C", "B"},
                  {"T@1"}},
        StackCase{"popToRootWithAnEmptyHistoryChangesNothing", {"push A", "popToRoot"}, "A", {}, std::nullopt, false,
                  std::nullopt, {}, {}},
        StackCase{"popToRootOnAnEmptyContainerChangesNothing", {"popToRoot"}, std::nullopt, {}, std::nullopt, false,
                  std::nullopt, {}, {}},
        StackCase{"popToFirstPresentsTheEarliestMatchCountingFromTheRoot",
                  {"push R", "push U1", "push W", "push U2", "push P", "popToFirst U"}, "U1", {"R"}, "U1", true, "P",
                  {"P", "W", "U2"}, {}},
        StackCase{"popToFirstLooksOnlyInTheHistory", {"push R", "push U1", "popToFirst U"}, "U1", {"R"},
                  std::nullopt, false, std::nullopt, {}, {}},
        StackCase{"popToFirstWithoutAMatchChangesNothing", {"push R", "push W", "push P", "popToFirst U"}, "P",
                  {"R", "W"}, std::nullopt, false, std::nullopt, {}, {}},
        StackCase{"replaceRootLeavesTheNewRootAloneAndReleasesTheRestButKeepsTags",
                  {"push A", "push B", "tag T", "push C", "replaceRoot R"}, "R", {}, "R", false, "C", {"C", "A", "B"},
                  {"T@1"}},
        StackCase{"replaceRootOnAnEmptyContainerShowsTheRoot", {"replaceRoot R"}, "R", {}, "R", false, std::nullopt,
                  {}, {}},
        StackCase{"replaceRootWithTheFirstScreenKeepsIt", {"push A", "push B", "replaceRoot A"}, "A", {}, "A", false,
                  "B", {"B"}, {}},
        StackCase{"replaceRootWithThePresentedViewLetsNothingLeave", {"push A", "push B", "replaceRoot B"}, "B", {}, "B",
                  false, std::nullopt, {"A"}, {}},
        // A view pushed twice is released only when its last place goes.
        StackCase{"aViewPushedTwiceIsReleasedWithItsLastPlace", {"push A", "push B", "push A", "pop"}, "B", {"A"}, "B",
                  true, "A", {}, {}}),
    [](const ::testing::TestParamInfo<StackCase>& stackCase) { return std::string(stackCase.param.name); });

// Tags are kept by name and not by depth, so the second does not replace the first. Both get depth
// 1, as only A lies under B.
TEST(ViewStackTests, twoTagsAtOneDepthAreBothKept) {
    Stack stack;
    stack.push("A");
    stack.push("B");
    stack.recordTag("first");
    stack.recordTag("second");
    EXPECT_EQ(stack.tagged().at("first"), 1U);
    EXPECT_EQ(stack.tagged().at("second"), 1U);
}

}  // namespace

}  // namespace quarnel
