/*
 * Drives the two flows that end in adding an account: the welcome flow, and the inline one that is
 * started for a given org during a sign-in. Tests press buttons through the view models of the
 * presented screens and read the window's stack after each step. A fake provider hands out
 * add-account flows that only record how they were set up, so nothing is enrolled. The fixture
 * keeps those flows weakly, which leaves the coordinator under test as their owner and lets a test
 * see when it releases one.
 */
#include "AccountFlowsTestSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Coordinators/InlineAddAccountFlowCoordinator.h"
#include "Authenticator/Coordinators/InlineAddAccountFlowError.h"
#include "Authenticator/Coordinators/WelcomeFlowCoordinator.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Tests/UI/SettingsFakes.h"
#include "Authenticator/View/SignIn/InlineEnrollmentViewModels.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelViewModel.h"

namespace quarnel::flowtest {

namespace {

using Names = std::vector<std::string>;
using WelcomeAction = NewEnrollmentWelcomeViewModelProtocol::Action;

// An add-account flow that records how its owner set it up and started it.
class RecordingAddAccountFlow : public AddAccountFlowCoordinatorProtocol {
public:
    RecordingAddAccountFlow(std::optional<std::string> prefilled, EnrollmentOptions madeWith)
        : options(madeWith), prefilled_(std::move(prefilled)) {}

    const std::optional<std::string>& prefilledOrgURL() const override { return prefilled_; }
    void setPrefilledOrgURL(std::optional<std::string> url) override { prefilled_ = std::move(url); }
    const AddAccountCompletion& completion() const override { return completion_; }
    // Counted apart from the value, because an empty completion that was set on purpose looks the
    // same as one never set.
    void setCompletion(AddAccountCompletion completion) override {
        completion_ = std::move(completion);
        ++completionsSet;
    }
    void submitOrgURL(const std::string& orgURL) override { submitted.push_back(orgURL); }
    void showEnterOrgURL() override { ++shownEnterOrgURL; }

    // Fixed when the flow is made; a coordinator can't change it afterwards.
    const EnrollmentOptions options;
    int completionsSet = 0;
    std::vector<std::string> submitted;
    int shownEnterOrgURL = 0;

private:
    std::optional<std::string> prefilled_;
    AddAccountCompletion completion_;
};

class AccountAddingFlowsTest : public MainQueueFixture {
protected:
    AccountAddingFlowsTest() {
        // The root of the stack: what a return to the root must leave, and nothing else.
        window->pushScreen("FirstScreenView", std::any{}, {});
        coordinators->onMakeAddAccountFlow = [this](const std::optional<std::string>& prefilled,
                                                    EnrollmentOptions options, std::shared_ptr<Context> context) {
            // Neither flow hands a context to the add-account flow, so this holds for each one
            // made here.
            EXPECT_EQ(context, nullptr);
            auto flow = std::make_shared<RecordingAddAccountFlow>(prefilled, options);
            // A strong reference here would keep each flow alive and hide whether its coordinator
            // let go of it.
            made.push_back(flow);
            return flow;
        };
    }

    // Adds the shared_ptr itself, so callers name only the protocol.
    template <class Model>
    std::shared_ptr<Model> presented() {
        return window->presented()->model<std::shared_ptr<Model>>();
    }

    std::shared_ptr<testing::ScriptedEnrollmentManager> enrollments = std::make_shared<testing::ScriptedEnrollmentManager>();
    std::shared_ptr<uitest::FakeSettingsStorage> settings = std::make_shared<uitest::FakeSettingsStorage>(platform::ValueDictionary{});
    std::shared_ptr<uitest::FakeConfig> config = std::make_shared<uitest::FakeConfig>(false);
    std::shared_ptr<testing::FakeCoordinatorProvider> coordinators = std::make_shared<testing::FakeCoordinatorProvider>();
    std::vector<std::weak_ptr<RecordingAddAccountFlow>> made;
};

// Welcome.

class WelcomeFlowTest : public AccountAddingFlowsTest {
protected:
    std::shared_ptr<WelcomeFlowCoordinator> flow =
        std::make_shared<WelcomeFlowCoordinator>(window, window, settings, config, AdminConfigManager::shared(),
                                                 coordinators);
};

TEST_F(WelcomeFlowTest, getStartedAfterGoingBackShowsAFreshExplanationScreen) {
    // Pushed by hand, because the test calls handleWelcomeAction() itself in place of the welcome
    // screen.
    window->pushScreen("NewEnrollmentWelcomeView", std::any{}, {});
    flow->handleWelcomeAction(WelcomeAction::getStarted);
    ASSERT_EQ(window->presentedName(), "SignInUsingQuarnelView");
    // Held to the end of the test: were the first model freed, a new one could get the same
    // address and the comparison below would mean nothing.
    const auto first = presented<SignInUsingQuarnelViewModelProtocol>();
    EXPECT_EQ(std::dynamic_pointer_cast<SignInUsingQuarnelViewModel>(first)->settingsStorage(), settings);

    first->back();
    EXPECT_EQ(window->names(), (Names{"FirstScreenView", "NewEnrollmentWelcomeView"}));
    flow->handleWelcomeAction(WelcomeAction::getStarted);
    EXPECT_EQ(window->names(), (Names{"FirstScreenView", "NewEnrollmentWelcomeView", "SignInUsingQuarnelView"}));
    EXPECT_NE(presented<SignInUsingQuarnelViewModelProtocol>(), first);

    // Coming back to the welcome screen takes what covered it away.
    flow->handleWelcomeAction(WelcomeAction::reappear);
    EXPECT_EQ(window->names(), (Names{"FirstScreenView", "NewEnrollmentWelcomeView"}));
}

TEST_F(WelcomeFlowTest, goingOnTwiceReplacesTheAddAccountFlowAndReleasesTheFirst) {
    flow->handleWelcomeAction(WelcomeAction::getStarted);
    const auto explanation = presented<SignInUsingQuarnelViewModelProtocol>();
    explanation->next();
    ASSERT_EQ(made.size(), 1u);
    {
        // The scope lets go of this lock before the second next(); held any longer, it would keep
        // the first flow alive and the expiry check would fail.
        const auto first = made[0].lock();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->options, EnrollmentOptions::NONE);
        EXPECT_EQ(first->prefilledOrgURL(), std::nullopt);
        EXPECT_EQ(first->shownEnterOrgURL, 1);
        // No completion: a new account takes the window back to its root.
        EXPECT_EQ(first->completionsSet, 1);
        EXPECT_FALSE(first->completion());
    }

    explanation->next();  // back from the sign-in URL screen, then on again
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0].expired());
    // The weak entry still locks, and to the very flow that the coordinator names as its current
    // one.
    EXPECT_EQ(flow->addAccountFlow(), made[1].lock());
}

TEST_F(WelcomeFlowTest, aReleasedFlowsScreensDoNothing) {
    flow->handleWelcomeAction(WelcomeAction::getStarted);
    const auto explanation = presented<SignInUsingQuarnelViewModelProtocol>();
    // The screen and its model outlive the flow. Pressing their buttons must neither make an
    // add-account flow nor take the screen away.
    flow.reset();
    explanation->next();
    explanation->back();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(window->presentedName(), "SignInUsingQuarnelView");
}

// Inline.

class InlineFlowTest : public AccountAddingFlowsTest {
protected:
    // Keeps the flow in the fixture, so a second call releases the one before it, while all of
    // them report to the same recorder. The completion is set before the caller can start the
    // flow.
    std::shared_ptr<InlineAddAccountFlowCoordinator> makeFlow(const std::string& orgURL,
                                                              std::optional<std::string> appName = std::nullopt) {
        flow = std::make_shared<InlineAddAccountFlowCoordinator>(
            InlineAddAccountFlowCoordinator::Services{window, window, settings, config, AdminConfigManager::shared(),
                                                      enrollments, coordinators},
            orgURL, std::move(appName));
        flow->setCompletion(completions.callback());
        return flow;
    }
    // The account belongs to another org than the ones the tests ask for: having any account at
    // all is enough to get the offer in place of the welcome.
    void addAccount() {
        const auto org = testing::makeOrg("00o-other", "other.example.com");
        enrollments->accounts.push_back(
            std::make_shared<VelkAccount>(org, testing::makeUser("00u-other"), testing::PngHeaderDecoder()));
    }
    // Only for a result that is a failure, as ifError() is followed unchecked. Null means a
    // failure of another type; an index past the end throws.
    const InlineAddAccountFlowError* inlineError(std::size_t at = 0) const {
        return dynamic_cast<const InlineAddAccountFlowError*>(completions.results.at(at).ifError()->get());
    }

    std::shared_ptr<InlineAddAccountFlowCoordinator> flow;
    CompletionRecorder completions;
};

TEST_F(InlineFlowTest, withoutAccountsItWelcomesExplainsAndHandsTheOrgToTheAddAccountFlow) {
    makeFlow("org.example")->start();
    EXPECT_EQ(window->windowShows, 1);
    ASSERT_EQ(window->presentedName(), "InlineEnrollmentWelcomeView");
    const auto welcome = std::dynamic_pointer_cast<InlineEnrollmentWelcomeViewModel>(
        presented<InlineEnrollmentWelcomeViewModelProtocol>());
    EXPECT_EQ(welcome->orgHost, "org.example");

    welcome->getStarted();
    // Going back from the explanation leaves the welcome screen in place, ready to go on again.
    presented<SignInUsingQuarnelViewModelProtocol>()->back();
    EXPECT_EQ(window->presentedName(), "InlineEnrollmentWelcomeView");
    welcome->getStarted();
    presented<SignInUsingQuarnelViewModelProtocol>()->next();

    // The explanation was opened twice, but only next() makes an add-account flow, so there is
    // just one.
    ASSERT_EQ(made.size(), 1u);
    const auto addAccount = made[0].lock();
    ASSERT_NE(addAccount, nullptr);
    EXPECT_EQ(addAccount->options, EnrollmentOptions::ENROLLMENT_DURING_AUTHENTICATION);
    EXPECT_EQ(addAccount->submitted, (std::vector<std::string>{"https://org.example"}));
    EXPECT_EQ(addAccount->shownEnterOrgURL, 0);

    // The add-account flow's outcome goes straight to the sign-in.
    ASSERT_TRUE(addAccount->completion());
    addAccount->completion()(AddAccountResult::failure(
        std::make_shared<const EnrollmentError>(EnrollmentError::Kind::UV_UPDATE_WITH_WRONG_USER)));
    ASSERT_EQ(completions.results.size(), 1u);
    // Still an EnrollmentError: the inline flow doesn't wrap it in an error type of its own.
    EXPECT_NE(dynamic_cast<const EnrollmentError*>(completions.results[0].ifError()->get()), nullptr);
}

TEST_F(InlineFlowTest, withAccountsTheOfferNamesTheOrgAndTheApplication) {
    addAccount();
    for (const auto& appName : std::vector<std::optional<std::string>>{"Chat", std::nullopt}) {
        makeFlow("org.example", appName)->start();
        ASSERT_EQ(window->presentedName(), "InlineEnrollmentAddAccountView");
        const auto offer = std::dynamic_pointer_cast<InlineEnrollmentAddAccountViewModel>(
            presented<InlineEnrollmentAddAccountViewModelProtocol>());
        EXPECT_EQ(offer->orgHost, "org.example");
        // A missing application name reaches the screen as an empty string.
        EXPECT_EQ(offer->appName, appName.value_or(""));
        // The flow isn't finished in this loop, so its screen is taken away by hand before the
        // next round.
        window->stack.popToRoot();
    }

    makeFlow(" Org.Example ")->start();
    presented<InlineEnrollmentAddAccountViewModelProtocol>()->addAccount();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].lock()->submitted, (std::vector<std::string>{"https://org.example"}));
    EXPECT_EQ(flow->addAccountFlow(), made[0].lock());
}

// The user signs in at the org whose challenge it is: two orgs on one host differ by their port. The screens name
// the host.
TEST_F(InlineFlowTest, theAddAccountFlowGetsTheOrgsOriginAndTheScreensItsHost) {
    // With an account enrolled, one button on the offer leads straight to the submitted URL.
    addAccount();
    struct OrgCase {
        const char* orgURL;
        const char* origin;
        const char* host;
    };
    for (const auto& c : {OrgCase{"https://org.example:47443", "https://org.example:47443", "org.example"},
                          OrgCase{"https://Org.Example:8443/oauth2/default?x=1", "https://org.example:8443", "org.example"},
                          OrgCase{"https://org.example:443/", "https://org.example:443", "org.example"},
                          OrgCase{"https://[::1]:47443/", "https://[::1]:47443", "::1"},
                          OrgCase{"https://org.example/path", "https://org.example", "org.example"}}) {
        SCOPED_TRACE(c.orgURL);
        // Emptied for each case, so that made[0] is the flow of the current one.
        made.clear();
        makeFlow(c.orgURL)->start();
        const auto offer = std::dynamic_pointer_cast<InlineEnrollmentAddAccountViewModel>(
            presented<InlineEnrollmentAddAccountViewModelProtocol>());
        ASSERT_NE(offer, nullptr);
        EXPECT_EQ(offer->orgHost, c.host);
        offer->addAccount();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].lock()->submitted, (std::vector<std::string>{c.origin}));
        window->stack.popToRoot();
    }
}

TEST_F(InlineFlowTest, notNowOnEitherFirstScreenReturnsToTheRootWithCancelled) {
    // The round without accounts has to come first, as nothing takes the added account away again.
    for (const bool hasAccounts : {false, true}) {
        SCOPED_TRACE(hasAccounts);
        completions.results.clear();
        if (hasAccounts) addAccount();
        // Puts a screen between the root and the flow's own, so that going back a single step
        // would not pass for a return to the root.
        window->pushScreen("AccountsListView", std::any{}, {});
        makeFlow("org.example")->start();
        if (hasAccounts) {
            presented<InlineEnrollmentAddAccountViewModelProtocol>()->notNow();
        } else {
            presented<InlineEnrollmentWelcomeViewModelProtocol>()->notNow();
        }
        EXPECT_EQ(window->names(), (Names{"FirstScreenView"}));
        ASSERT_EQ(completions.results.size(), 1u);
        ASSERT_NE(inlineError(), nullptr);
        EXPECT_EQ(*inlineError(), InlineAddAccountFlowError(InlineAddAccountFlowError::Kind::cancelled));
        EXPECT_TRUE(made.empty());
    }
}

#ifndef NDEBUG

// The flow lives on the main queue: a start from elsewhere is a thread-check failure, never a wait for the main
// thread.
TEST_F(InlineFlowTest, startOffTheMainQueueFailsItsThreadCheck) {
    // The threadsafe style runs the test again in a fresh process up to the death statement, where
    // the other style merely forks. The statement needs a working background queue, and a fork
    // copies only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    addAccount();
    makeFlow("org.example");
    EXPECT_DEATH(
        {
            std::atomic<bool> started = false;
            platform::DispatchQueue::global()->async([&] {
                // The child process should die inside this call, so `started` is set only if the
                // check let it through. The wait then ends, at the latest after ten seconds, and
                // the test fails instead of hanging.
                flow->start();
                started = true;
            });
            (void)runLoop->runUntil([&] { return started.load(); }, std::chrono::seconds(10));
        },
        "called off its home queue");
}

#endif

}  // namespace

}  // namespace quarnel::flowtest
