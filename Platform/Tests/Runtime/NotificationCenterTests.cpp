/*
 * Checks how a notification center keeps its categories and hands them back through a callback.
 * Each test builds a center of its own and reads the answer through a CallRecorder.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "IntegrationTests/Support/CallRecorder.h"
#include "Platform/NotificationCenter.h"

namespace platform {
namespace {

using Categories = NotificationCenter::Categories;

// Only the two strings vary, and the action's identifier comes from the first: "A" gives
// "A_ACTION".
NotificationCategory category(const std::string& identifier, const std::string& title) {
    return {identifier, {{identifier + "_ACTION", title, NotificationAction::foreground}}, {}, 0};
}

TEST(NotificationCenterTest, AnswersOnItsOwnQueueNeverInsideTheCall) {
    NotificationCenter center;
    quarnel::testsupport::CallRecorder<Categories> answers;
    center.getNotificationCategories(answers.callback());
    auto [categories] = answers.first();
    EXPECT_TRUE(categories.empty());
    EXPECT_NE(answers.firstThread(), std::this_thread::get_id());
}

TEST(NotificationCenterTest, ReplacesTheCategoriesInOrderKeepingEqualOnesOnce) {
    NotificationCenter center;
    const auto approve = category("A", "Approve");
    const auto review = category("B", "Review");
    center.setNotificationCategories({category("old", "Old")});
    // Four entries go in and three are expected back: the second approve equals the first, and
    // "old" went with the list that this call replaces.
    center.setNotificationCategories({approve, review, approve, category("B", "Other title")});

    quarnel::testsupport::CallRecorder<Categories> answers;
    center.getNotificationCategories(answers.callback());
    auto [categories] = answers.first();
    // Same identifier but another title is another category.
    EXPECT_EQ(categories, (Categories{approve, review, category("B", "Other title")}));
}

}  // namespace
}  // namespace platform
