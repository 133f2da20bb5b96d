#include "Authenticator/Tests/UI/AccountScreensFakes.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/UITestSupport.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel {
namespace {

// The badge answer comes from the health manager's own thread while the screen is being set up and refreshed on
// the main thread; the flag changes on the main queue only, just before the refresh.
TEST(AccountsListBadgeTests, theBadgeStaysHiddenUntilTheAnswerAndThenFollowsIt) {
    for (const bool hasIssues : {true, false}) {
        SCOPED_TRACE(hasIssues);
        auto list = std::make_shared<uitest::SettableAccountList>();
        list->set(uitest::makeItems(2));
        auto attributes = std::make_shared<uitest::FixedAttributes>();
        auto health = std::make_shared<uitest::PendingHealth>();
        auto model = AccountsListViewModel::make(std::make_shared<uitest::RecordingSync>(), nullptr, attributes,
                                                 health, list, nullptr, platform::UserDefaults::standard());
        auto view = loadFromNib<AccountsListView>(model);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->deviceHealthButton->isBadgeHidden());

        ASSERT_TRUE(uitest::runUntil([&] { return health->asked(); }));
        EXPECT_EQ(attributes->readOnMainThread.load(), 0) << "the attributes are read on the badge task's worker";
        std::thread answering([&] { health->answer(hasIssues); });
        for (int i = 0; i < 20; ++i) view->setupView();  // the main thread keeps reading the flag meanwhile
        answering.join();

        ASSERT_TRUE(uitest::runUntil([&] { return model->deviceAttributes().has_value(); }));
        EXPECT_EQ(view->deviceHealthButton->isBadgeHidden(), !hasIssues);
        EXPECT_EQ(model->deviceAttributes()->deviceName, "Workstation");
        EXPECT_TRUE(model->deviceAttributes()->passwordSet);
        EXPECT_EQ(model->deviceAttributes()->currentOSVersion, "12.8.0");
    }
}

}  // namespace
}  // namespace quarnel
