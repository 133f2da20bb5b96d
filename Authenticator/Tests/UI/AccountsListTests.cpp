// First: see the note in the header.
#include "AccountScreensFakes.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Platform/UserDefaults.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

using Kind = AccountsListAction::Kind;

// The fixture keeps the sync recorder, the attributes and the account list for a whole test, while
// load replaces the health manager and the model. Anything recorded in the shared ones therefore
// adds up over several loads.
class AccountsListTests : public ::testing::Test {
protected:
    // The key sits in the shared standard defaults, where a value left behind would hide or show
    // the button in other tests. It is removed before and after each test.
    void SetUp() override {
        (void)platform::UserDefaults::standard()->removeObjectForKey(AccountsListViewModel::kDeviceHealthDiscoverabilityKey);
    }
    void TearDown() override {
        finishBadgeTask();
        (void)platform::UserDefaults::standard()->removeObjectForKey(AccountsListViewModel::kDeviceHealthDiscoverabilityKey);
    }

    // The badge task holds the model until the health manager answers.
    void finishBadgeTask() {
        // A test that has answered the question itself skips this part; waiting for another
        // question would then run into the failure of runUntil.
        if (model && !health->answered) {
            // The answer has to wait for the question, since PendingHealth ignores an answer that
            // comes before it and the model would stay held.
            EXPECT_TRUE(runUntil([&] { return health->asked(); }));
            health->answer(false);
            // Gives work that the answer posted to the main thread a chance to run before the
            // model is let go.
            QCoreApplication::processEvents();
        }
        model.reset();
    }

    std::unique_ptr<AccountsListView> load(AccountListItems items) {
        // The earlier model's task is finished first, while health still refers to the manager
        // that model asked. After the replacement below, the wait would look at a manager the old
        // model does not know.
        finishBadgeTask();
        health = std::make_shared<PendingHealth>();
        // The rows are set before the model is made, so it finds them from the start.
        list->set(std::move(items));
        model = AccountsListViewModel::make(sync, nullptr, attributes, health, list, nullptr,
                                            platform::UserDefaults::standard());
        model->setHandler([this](AccountsListAction action) { actions.push_back(std::move(action)); });
        auto view = loadFromNib<AccountsListView>(model);
        if (view) {
            view->resize(ScreenHarness::kMainWindowSize);
            view->show();
        }
        return view;
    }

    // Gives null when the row has no view or the view is not a card, so callers assert before
    // using the result.
    AccountsListTableCellView* card(AccountsListView& view, int row) {
        return qobject_cast<AccountsListTableCellView*>(view.tableView->viewAtRow(row));
    }

    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    std::shared_ptr<FixedAttributes> attributes = std::make_shared<FixedAttributes>();
    std::shared_ptr<PendingHealth> health = std::make_shared<PendingHealth>();
    std::shared_ptr<SettableAccountList> list = std::make_shared<SettableAccountList>();
    std::shared_ptr<AccountsListViewModel> model;
    std::vector<AccountsListAction> actions;
};

// One card is 119 high and two make 238. A third account adds a row to the table but no height, so
// the list stays at 238 and the rest is reached by scrolling.
TEST_F(AccountsListTests, showsACardPerAccountAndTheListIsOneOrTwoCardsHigh) {
    const struct {
        int accounts;
        int height;
    } rows[] = {{1, 119}, {2, 238}, {3, 238}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.accounts);
        const auto items = makeItems(row.accounts);
        auto view = load(items);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->scrollView->height(), row.height);
        ASSERT_EQ(view->tableView->numberOfRows(), row.accounts);
        for (int index = 0; index < row.accounts; ++index) {
            auto* cell = card(*view, index);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->email->text(), QString::fromStdString(items[std::size_t(index)]->account->userEmail()));
        }
        // Each load is expected to start exactly one sync. The recorder is shared by the loop's
        // loads, so it is cleared at the end of a round; otherwise the second round would count
        // two.
        ASSERT_EQ(sync->synced.size(), 1u) << "the list starts one sync of every listed account";
        EXPECT_EQ(sync->synced.back().size(), std::size_t(row.accounts));
        // Compares pointers: the sync gets the listed account object itself, not a copy.
        EXPECT_EQ(sync->synced.back().front(), items.front()->account);
        sync->synced.clear();
    }
}

TEST_F(AccountsListTests, theAdministratorsDiscoverabilityKeyHidesTheDeviceHealthButtonOnlyWhenFalse) {
    // The absent case is a state of its own and must behave like true, which value_or(true)
    // expresses in the check below.
    const std::optional<bool> rows[] = {std::nullopt, false, true};
    for (const auto& value : rows) {
        SCOPED_TRACE(value ? (*value ? "true" : "false") : "absent");
        auto defaults = platform::UserDefaults::standard();
        // The key is written before load, so the new view is built with the value under test.
        if (value) {
            ASSERT_TRUE(defaults->setObject(platform::Value(*value), AccountsListViewModel::kDeviceHealthDiscoverabilityKey));
        } else {
            ASSERT_TRUE(defaults->removeObjectForKey(AccountsListViewModel::kDeviceHealthDiscoverabilityKey));
        }
        auto view = load(makeItems(1));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->deviceHealthButton->isVisible(), value.value_or(true));
        EXPECT_TRUE(view->settingsButton->isVisible());
    }
}

// The icon is broader than the banner of the detail screen: a requiredUVNotSupported sign shows
// the icon here but brings up no banner there. An empty sign list counts the same as an absent
// one.
TEST_F(AccountsListTests, theWarningIconShowsForAnyStateButActiveAndForAnyCurrentSign) {
    using velk::sdk::ServerErrorCode;
    const struct {
        const char* name;
        std::optional<ServerErrorCode::Kind> error;
        std::optional<std::vector<WarningSign>> signs;
        bool shown;
    } rows[] = {
        {"active, no list", std::nullopt, std::nullopt, false},
        {"active, empty list", std::nullopt, std::vector<WarningSign>{}, false},
        {"active, preferred", std::nullopt, std::vector{WarningSign::preferredUVNotEnabled}, true},
        {"active, required", std::nullopt, std::vector{WarningSign::requiredUVNotEnabled}, true},
        {"active, not supported", std::nullopt, std::vector{WarningSign::requiredUVNotSupported}, true},
        {"suspended", ServerErrorCode::Kind::enrollmentSuspended, std::nullopt, true},
        {"deleted", ServerErrorCode::Kind::userDeleted, std::nullopt, true},
        {"reset", ServerErrorCode::Kind::enrollmentDeleted, std::vector<WarningSign>{}, true},
    };
    AccountListItems items;
    for (const auto& row : rows) {
        ItemSpec spec;
        // The row's name doubles as the user id, which gives each account a distinct one.
        spec.userId = row.name;
        spec.serverError = row.error;
        spec.currentSigns = row.signs;
        items.push_back(std::make_shared<const AccountListItem>(makeItem(spec)));
    }
    auto view = load(items);
    ASSERT_NE(view, nullptr);
    // The items were added in table order, so one index addresses both the expectation and its
    // card.
    for (int index = 0; index < int(std::size(rows)); ++index) {
        SCOPED_TRACE(rows[index].name);
        auto* cell = card(*view, index);
        ASSERT_NE(cell, nullptr);
        // Visibility is asked relative to the card, so the state of the widgets above the card
        // does not count.
        EXPECT_EQ(cell->warningIcon->isVisibleTo(cell), rows[index].shown);
    }
}

TEST_F(AccountsListTests, aReleaseSelectsTheCardsAccountWhereverThePointerIs) {
    const auto items = makeItems(3);
    auto view = load(items);
    ASSERT_NE(view, nullptr);
    auto* cell = card(*view, 1);
    ASSERT_NE(cell, nullptr);

    enter(*cell);
    // The press alone changes the colours; the action is expected from the release.
    press(*cell);
    EXPECT_EQ(cell->layerBackgroundColor(), Palette::tableCellSeletionColor().resolvedFor(cell));
    EXPECT_EQ(cell->layerBorderColor(), Palette::tableCellBorderSelectionColor().resolvedFor(cell));
    leave(*cell);  // the pointer leaves with the button down; the release still selects
    release(*cell);
    EXPECT_EQ(cell->layerBackgroundColor(), QColor(Qt::transparent)) << "no selection highlight stays";
    EXPECT_EQ(cell->layerBorderColor(), Palette::cellBorderColor().resolvedFor(cell));
    // Exactly one action for the press, leave and release together.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, Kind::selectAccount);
    // Pointer equality shows that the action carries the list's own row object, the second of the
    // three.
    EXPECT_EQ(actions[0].item, items[1]);

    view->addAccountButton->click();
    view->deviceHealthButton->click();
    view->settingsButton->click();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[1].kind, Kind::addAccount);
    EXPECT_EQ(actions[2].kind, Kind::showDeviceHealth);
    EXPECT_EQ(actions[3].kind, Kind::showSettings);
}

// The view is not rebuilt after the list shrinks, so the third card still stands for row 2 while
// the list has rows 0 and 1. Its release has to notice that and send nothing.
TEST_F(AccountsListTests, aCardWhoseRowLeftTheListSendsNothing) {
    auto view = load(makeItems(3));
    ASSERT_NE(view, nullptr);
    auto* last = card(*view, 2);
    ASSERT_NE(last, nullptr);
    list->set(makeItems(2));  // a sync or a removal shrank the list under the shown cards

    press(*last);
    release(*last);
    EXPECT_TRUE(actions.empty());

    // A rebuild asked for more rows than the list now holds gets no card for them.
    EXPECT_EQ(view->viewForRow(2), nullptr);
    // Row 1 is the last one left and still gets a card, which pins the limit at the list's current
    // size.
    EXPECT_NE(view->viewForRow(1), nullptr);
}

TEST_F(AccountsListTests, hoverColoursFollowTheSchemeChosenSinceTheLastEvent) {
    auto& appearance = AppearanceManager::shared();
    // The appearance manager is shared by the whole process, so the scheme found here is put back
    // at the end for the tests that follow.
    const auto before = appearance.forcedScheme();
    auto view = load(makeItems(1));
    ASSERT_NE(view, nullptr);
    auto* cell = card(*view, 0);
    ASSERT_NE(cell, nullptr);

    appearance.setForcedScheme(ColorScheme::light);
    enter(*cell);
    // The expected colour is resolved for a named scheme, not through the cell, so a cell stuck in
    // the wrong scheme cannot agree with itself.
    EXPECT_EQ(cell->layerBackgroundColor(), Palette::tableCellHoverColor().resolved(ColorScheme::light));
    leave(*cell);
    appearance.setForcedScheme(ColorScheme::dark);
    enter(*cell);
    EXPECT_EQ(cell->layerBackgroundColor(), Palette::tableCellHoverColor().resolved(ColorScheme::dark));
    // If both schemes gave the same hover colour, the two checks above would pass even for a cell
    // that ignored the change.
    EXPECT_NE(Palette::tableCellHoverColor().resolved(ColorScheme::light),
              Palette::tableCellHoverColor().resolved(ColorScheme::dark));
    leave(*cell);
    EXPECT_EQ(cell->layerBorderColor(), Palette::cellBorderColor().resolved(ColorScheme::dark));
    appearance.setForcedScheme(before);
}

TEST_F(AccountsListTests, theListIsSoundAndSavedWithOneAndThreeAccountsAndTheBadge) {
    for (const int count : {1, 3}) {
        auto view = load(makeItems(count));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // With one account the badge question stays open, so that picture is taken before any
        // answer; the next load then answers it with false. The round with three accounts answers
        // true to bring up the badge.
        if (count == 3) {
            ASSERT_TRUE(runUntil([&] { return health->asked(); }));
            health->answer(true);
            // The answer may reach the button later, through the main thread's events, so the
            // badge is waited for before the picture is taken.
            ASSERT_TRUE(runUntil([&] { return !view->deviceHealthButton->isBadgeHidden(); }));
        }
        const auto problems = ScreenHarness::structuralProblems(
            *view, {QStringLiteral("accounts"), QStringLiteral("useAnotherAccount"), QStringLiteral("deviceHealthTitle"),
                    QStringLiteral("settings")});
        EXPECT_TRUE(problems.empty()) << problems.front();
        // The count goes into the name, so the two rounds save under AccountsListView-1 and
        // AccountsListView-3.
        ScreenHarness::saveScreenshots(*view, QStringLiteral("AccountsListView-%1").arg(count));
    }
}

}  // namespace
}  // namespace quarnel::uitest
