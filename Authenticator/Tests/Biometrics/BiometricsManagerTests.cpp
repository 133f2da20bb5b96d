/*
 * Drives BiometricsManager in three ways: with scripted biometry answers and a fake lid, with the
 * desktop providers over a test system bus, and with a main queue and dispatch clock that the test
 * steps by hand. The base fixture holds the recording metrics, the recording logger and the
 * notification center that its managers are built with. A test that wants empty recorders replaces
 * them before it makes the next manager. The lid-task tests need a stricter order: executor and
 * clock are installed before the manager is made, and queued work is drained before results are
 * compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/SystemBusPeer.h"
#include "Platform/DesktopUserPresence.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using TouchIDCase = TouchIDState::Case;
using velk::logger::testing::RecordingLogger;

// A lid whose reading the test sets; counts how often it is read, and how often on the main thread.
class FakeLid : public platform::LidStateReader {
public:
    explicit FakeLid(std::int64_t reading) : reading_(reading) {}
    // Each call counts once in reads_, and once more in readsOnMain_ if it came on the main
    // thread, so a test proves that no read blocked the main thread by finding the second counter
    // still at 0.
    std::int64_t readLidState() const override {
        ++reads_;
        if (platform::MainQueue::isMainThread()) ++readsOnMain_;
        return reading_;
    }
    void set(std::int64_t reading) { reading_ = reading; }
    int reads() const { return reads_; }
    int readsOnMain() const { return readsOnMain_; }

private:
    // Atomic because the test thread changes the reading while a queue of the manager may be
    // fetching it.
    std::atomic<std::int64_t> reading_;
    // Mutable so that the const readLidState can count, and atomic because the counting happens on
    // queue threads while the test thread compares the totals.
    mutable std::atomic<int> reads_{0};
    mutable std::atomic<int> readsOnMain_{0};
};

// A provider that can only say why biometry is unavailable, with any text.
class UnavailableBiometry : public platform::UserPresenceProvider {
public:
    UnavailableBiometry(std::int64_t code, std::string text) : code_(code), text_(std::move(text)) {}
    platform::LABiometryType biometryType() const override { return platform::LABiometryType::touchID; }
    // The policy is ignored: whatever is asked, the answer is the code and text given to the
    // constructor.
    std::optional<platform::Error> canEvaluate(platform::LAPolicy) const override {
        return platform::Error(platform::kLAErrorDomain, code_, text_);
    }
    // Fails with the same error as canEvaluate and never prompts. The value-initialised policy
    // passed on has no effect, since canEvaluate does not look at it.
    std::optional<platform::Error> evaluate(platform::LAPolicy, const std::string&) override { return canEvaluate({}); }

private:
    std::int64_t code_;
    std::string text_;
};

class BiometricsManagerTests : public ::testing::Test {
protected:
    // Hands over the metrics and logger that the members point to at the time of the call, so
    // replacing a member later does not reach a manager already made. The lid reader becomes the
    // manager's own, while the center stays the fixture's and is passed by address.
    std::shared_ptr<BiometricsManager> makeManager(std::shared_ptr<platform::UserPresenceProvider> provider,
                                                   std::unique_ptr<const platform::LidStateReader> lid) {
        return BiometricsManager::make(std::make_shared<platform::LAContext>(std::move(provider)), nullptr,
                                       {metrics, logger, std::move(lid), &center});
    }
    // The real providers over the test's system bus, and logind's lid.
    std::shared_ptr<BiometricsManager> makeDesktopManager() {
        return makeManager(std::make_shared<platform::DesktopUserPresenceProvider>(),
                           std::make_unique<platform::LogindLidStateReader>());
    }
    // Returns the messages in the order they were logged. An entry without a message gives an
    // empty string instead of being skipped, so the size of the result is also the number of
    // entries with that event name.
    std::vector<std::string> messages(const std::string& eventName) const {
        std::vector<std::string> found;
        for (const auto& entry : logger->entries()) {
            if (entry.eventName == eventName) found.push_back(entry.message.value_or(""));
        }
        return found;
    }

    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    platform::LocalNotificationCenter center;
};

// One manager serves all the steps, so each answer has to follow the present state of the bus and
// not a result kept from the step before. The steps change one fact at a time, which shows the
// order of precedence: no reader first, then no enrolled finger, then the closed lid.
TEST_F(BiometricsManagerTests, touchIDStateFollowsTheFingerprintReaderAndTheLid) {
    testsupport::SystemBusPeer bus;
    const auto manager = makeDesktopManager();
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDCase::touchIDAccessible));
    bus.setLid("closed");
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDCase::touchIDNotAccessibleClamshell));
    EXPECT_TRUE(metrics->events().empty());  // a readable lid sends nothing

    // The lid is still closed from the step above, so the answer shows that having no enrolled
    // finger outranks a closed lid.
    bus.setFingers({});
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDCase::touchIDNotAdded));
    bus.setLid("open");
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDCase::touchIDNotAdded));
    // The finger list is still empty here, so a missing reader outranks missing fingers, and
    // closing the lid afterwards changes nothing either.
    bus.setReader(false);
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDCase::touchIDNotSupported));
    bus.setLid("closed");
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDCase::touchIDNotSupported));
}

// The manager's last owner may be a task that ends after the notification center it observes has gone (an
// application torn down while a read still runs on the pool): letting it go then touches nothing of the center.
TEST_F(BiometricsManagerTests, aManagerOutlivingItsNotificationCenterGoesWithoutTouchingIt) {
    // Kept apart from the fixture's center so that it can be destroyed while the manager is still
    // alive.
    auto ownCenter = std::make_unique<platform::LocalNotificationCenter>();
    auto manager = BiometricsManager::make(
        std::make_shared<platform::LAContext>(std::make_shared<platform::ScriptedUserPresenceProvider>()), nullptr,
        {metrics, logger, std::make_unique<platform::LogindLidStateReader>(), ownCenter.get()});
    // The order of the two resets is the point of the test: the center goes first, the manager
    // after it.
    ownCenter.reset();
    manager.reset();  // a use of the freed center here is an AddressSanitizer failure
}

// Each row scripts the code that canEvaluate reports and names the state expected from it. Codes
// without a state of their own become unknown and carry the whole error description, with domain,
// code and text, so those strings must match to the character.
TEST_F(BiometricsManagerTests, otherAnswersOfTheSystemMapAsTheyWouldOnAMac) {
    // Codes the desktop providers never give (-8, -12, -13) and -4 with the lid open.
    const struct {
        std::int64_t code;
        TouchIDState expected;
        const char* logEvent;
    } cases[] = {
        {platform::LAErrorBiometryLockout, TouchIDState::of(TouchIDCase::touchIDLockedOut), nullptr},
        {platform::LAErrorBiometryNotPaired, TouchIDState::of(TouchIDCase::touchIDNotAccessibleKeyboard),
         "TouchID not paired"},
        {platform::LAErrorBiometryDisconnected, TouchIDState::of(TouchIDCase::touchIDNotAccessibleKeyboard),
         "TouchID is paired but not connected"},
        {platform::LAErrorSystemCancel,
         TouchIDState::unknown("Error Domain=com.apple.LocalAuthentication Code=-4 \"Authentication was canceled by "
                               "the system.\""),
         nullptr},
        {platform::LAErrorAppCancel,
         TouchIDState::unknown("Error Domain=com.apple.LocalAuthentication Code=-9 \"Authentication was canceled by "
                               "application.\""),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Replaced before makeManager runs, so that the count of exactly one entry below covers
        // this row alone.
        logger = std::make_shared<RecordingLogger>();
        auto provider = std::make_shared<platform::ScriptedUserPresenceProvider>();
        provider->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, c.code);
        // The lid is open so that the system-cancel code is not taken for a closed lid: with an
        // open lid, -4 has to come out as unknown and not as the clamshell state.
        const auto manager = makeManager(provider, std::make_unique<FakeLid>(platform::LidReading::open));
        EXPECT_EQ(manager->getTouchIDState(nullptr), c.expected);
        if (c.logEvent) {
            // Also protects the next statement, since front() needs a log that is not empty.
            ASSERT_EQ(messages(c.logEvent).size(), 1u);
            EXPECT_EQ(logger->entries().front().level, velk::logger::VelkLoggerLogLevel::error);
        }
    }
    // The table compares only the level and the number of entries, so one of its codes is run
    // again to fix the message text, whose apostrophe is the typographic U+2019.
    logger = std::make_shared<RecordingLogger>();
    auto provider = std::make_shared<platform::ScriptedUserPresenceProvider>();
    provider->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics,
                             platform::LAErrorBiometryDisconnected);
    makeManager(provider, std::make_unique<FakeLid>(0))->getTouchIDState(nullptr);
    EXPECT_EQ(messages("TouchID is paired but not connected"),
              std::vector<std::string>{"The device supports biometry only using a removable accessory, but the paired "
                                       "accessory isn\u2019t connected."});
}

TEST_F(BiometricsManagerTests, lidReadingsThroughLogindWithTheirLogEntriesAndEvents) {
    testsupport::SystemBusPeer bus;
    const struct {
        const char* lid;
        bool closed;
        const char* eventValue;  // null: no event, no log entry
    } cases[] = {{"closed", true, nullptr},
                 {"open", false, nullptr},
                 {"absent", false, "error(-2)"},
                 {"text", false, "error(-99)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lid);
        bus.setLid(c.lid);
        // Both recorders are renewed before makeDesktopManager hands them over, so the expected
        // numbers of events and entries are those of this row only.
        metrics = std::make_shared<testing::RecordingMetrics>();
        logger = std::make_shared<RecordingLogger>();
        // The scenario of a base context ends up in the event. Without a base the event carries
        // the method's own name instead, as the test without logind shows.
        const Context base(ScenarioName::authentication, nullptr);
        EXPECT_EQ(makeDesktopManager()->isInClamshellMode(&base), c.closed);
        const auto events = metrics->events();
        if (!c.eventValue) {
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(messages("Clamshell").empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "clamshellIORegistryAPI");
        EXPECT_EQ(events[0].type, "error");
        EXPECT_EQ(events[0].properties, (EventProperties{{"value", c.eventValue}}));
        EXPECT_EQ(events[0].contextProperties.at("scenario"), "authentication");  // the base's scenario restarts
        // Cuts the number out of the expected value. For "error(-99)", which has 10 characters,
        // substr(6, 3) skips "error(" and leaves out the closing parenthesis, giving "-99"; for
        // "error(-2)" it gives "-2".
        const std::string n = std::string(c.eventValue).substr(6, std::string(c.eventValue).size() - 7);
        EXPECT_EQ(messages("Clamshell"), (std::vector<std::string>{"Not able to determine clamshell mode " + n,
                                                                   "Not in clamshell mode after trying new and old "
                                                                   "methods"}));
    }
}

// A bus without logind turns the lid reading into error -1, which is reported as an event, and the
// question then goes to the biometry provider. The desktop provider's answer gives an open lid,
// while both clamshell texts in the loop give a closed one.
TEST_F(BiometricsManagerTests, withoutLogindTheOlderTestDecides) {
    testsupport::SystemBusPeer bus({"logind"});
    EXPECT_FALSE(makeDesktopManager()->isInClamshellMode(nullptr));
    ASSERT_EQ(metrics->events().size(), 1u);
    EXPECT_EQ(metrics->events()[0].properties.at("value"), "error(-1)");
    EXPECT_EQ(metrics->events()[0].contextProperties.at("scenario"), "isInClamshellMode");

    // The system's own clamshell reason counts as a closed lid.
    for (const char* text : {"Touch ID is not available in closed clamshell mode.",
                             "Touch Bar is not available in closed clamshell mode."}) {
        logger = std::make_shared<RecordingLogger>();
        const auto manager = makeManager(std::make_shared<UnavailableBiometry>(platform::LAErrorSystemCancel, text),
                                         std::make_unique<platform::LogindLidStateReader>());
        EXPECT_TRUE(manager->isInClamshellMode(nullptr));
        // Only the last Clamshell entry is compared, so entries logged before the older test gave
        // its answer do not matter.
        EXPECT_EQ(messages("Clamshell").back(), "In clamshell mode using old detection logic");
    }
}

// The value 2 is reported as unknown and treated as open. One log entry is expected in total,
// whereas the error readings of logind are followed by a second entry about the new and old
// methods.
TEST_F(BiometricsManagerTests, anUnexpectedReadingIsAnOpenLid) {
    EXPECT_FALSE(makeManager(std::make_shared<platform::ScriptedUserPresenceProvider>(), std::make_unique<FakeLid>(2))
                     ->isInClamshellMode(nullptr));
    EXPECT_EQ(messages("Clamshell"), std::vector<std::string>{"Unknown error code in clamshell detection mode 2"});
    ASSERT_EQ(metrics->events().size(), 1u);
    EXPECT_EQ(metrics->events()[0].properties, (EventProperties{{"value", "unknownValue(2)"}}));
}

TEST_F(BiometricsManagerTests, unlockTouchIDAsksPolkitAndReportsTheOutcome) {
    testsupport::SystemBusPeer bus;
    const auto manager = makeDesktopManager();
    // Folds the two callbacks into one value: nothing for success, otherwise the error's code. A
    // failure that brings no error becomes 0, which keeps it distinct from success. The wait is
    // needed because the outcome may arrive on another thread.
    const auto unlock = [&] {
        std::promise<std::optional<std::int64_t>> outcome;  // no value: success
        manager->unlockTouchID(
            nullptr, [&] { outcome.set_value(std::nullopt); },
            [&](std::optional<platform::Error> error) { outcome.set_value(error ? error->code() : 0); });
        auto answer = outcome.get_future();
        EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
        return answer.get();
    };
    // The same manager is asked three times while the bus changes its answer: the action allowed,
    // then no action allowed, then the dialog dismissed. A refusal and a dismissal have to stay
    // distinguishable to the caller.
    bus.allowPolkitActions({platform::PolkitOwnerAuthentication::kDeviceOwnerAction});
    EXPECT_EQ(unlock(), std::nullopt);
    bus.allowPolkitActions({});
    EXPECT_EQ(unlock(), platform::LAErrorAuthenticationFailed);
    bus.polkitDismisses();
    EXPECT_EQ(unlock(), platform::LAErrorUserCancel);

    // Flattens each event to its name, its type and, if present, its error code, so that a single
    // comparison checks order, completeness and the absence of a code on success. The codes -1 and
    // -2 belong to the refusal and the dismissal above.
    std::vector<std::string> seen;
    for (const auto& event : metrics->events()) {
        seen.push_back(event.name + " " + event.type +
                       (event.properties.count("errorCode") ? " " + event.properties.at("errorCode") : std::string()));
        EXPECT_EQ(event.contextProperties.at("scenario"), "unlockTouchID");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"unlockTouchIDInitiated info", "unlockTouchIDSucceeded info",
                                              "unlockTouchIDInitiated info", "unlockTouchIDFailed error -1",
                                              "unlockTouchIDInitiated info", "unlockTouchIDFailed error -2"}));
}

// The lid-open tasks: the test thread is the main thread and the dispatch clock is the test's.
class LidTaskTests : public BiometricsManagerTests {
protected:
    // The executor and the clock are process-wide settings, so they are put in place before the
    // manager exists and nothing it schedules can go to the real ones.
    void SetUp() override {
        platform::MainQueue::setExecutor(runLoop);
        platform::DispatchClock::install(clock);
        auto provider = std::make_shared<platform::ScriptedUserPresenceProvider>();
        provider->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics,
                                 platform::LAErrorSystemCancel);  // what a closed lid makes the system say
        // The manager takes ownership of the reader. The raw pointer saved beforehand lets a test
        // move the lid and read the counters, and is valid only as long as the manager lives.
        auto ownLid = std::make_unique<FakeLid>(platform::LidReading::closed);
        lid = ownLid.get();
        manager = makeManager(provider, std::move(ownLid));
    }
    // Undoes SetUp in an order that leaves no work behind: the queues are drained, the manager is
    // released, whatever its release put on the main queue is run, and only then are the clock and
    // the executor removed.
    void TearDown() override {
        settle();
        manager.reset();
        runLoop->runPending();
        platform::DispatchClock::install(nullptr);
        platform::MainQueue::setExecutor(nullptr);
    }

    // Lets the tasks queue, the device-state queue and the main queue finish what they were given (each may hand
    // work to another).
    void settle() {
        // Each round waits for a marker block on both queues and then runs the main queue, so work
        // that hops from queue to queue advances with every round and a short chain ends within
        // four. The test thread is the main thread and runs nothing while it waits, so a queue
        // block that waited for the main queue would hang here.
        for (int round = 0; round < 4; ++round) {
            if (manager) {
                for (const auto& queue : {manager->tasksQueue(), manager->deviceStateQueue()}) {
                    std::promise<void> drained;
                    queue->async([&] { drained.set_value(); });
                    drained.get_future().wait();
                }
            }
            runLoop->runPending();
        }
    }
    // Advancing the clock only sets the tick off. The drain after it makes sure that the lid read
    // and the callbacks that follow from it are over before the test compares anything.
    void second() {
        clock->advance(1s);
        settle();
    }
    // Both callbacks write to ran, so a test sees which task ended, how it ended and in what
    // order. The vector has no lock, which works because the callbacks run on the main thread,
    // where the test also reads it.
    std::shared_ptr<BiometricLidOpenTask> task(const std::string& name) {
        return std::make_shared<BiometricLidOpenTask>([this, name] { ran.push_back(name + " open"); },
                                                      [this, name] { ran.push_back(name + " cancel"); });
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    FakeLid* lid = nullptr;  // the manager's
    std::shared_ptr<BiometricsManager> manager;
    std::vector<std::string> ran;  // on the main thread
};

TEST_F(LidTaskTests, aTaskWaitsWhileTheLidIsClosedAndRunsAtTheFirstTickAfterItOpens) {
    manager->addLidTask(task("remove"), "k");
    settle();
    second();
    second();
    EXPECT_TRUE(ran.empty());
    const int readsWhileClosed = lid->reads();
    // A lower bound is enough here: what matters is that the lid is read again as time passes, not
    // how many reads each second costs.
    EXPECT_GE(readsWhileClosed, 2);

    lid->set(platform::LidReading::open);
    second();
    EXPECT_EQ(ran, std::vector<std::string>{"remove open"});

    // The timer has stopped: the lid is no longer read.
    const int reads = lid->reads();
    second();
    second();
    EXPECT_EQ(lid->reads(), reads);
    EXPECT_EQ(ran.size(), 1u);
    // Every tick read the lid off the main thread, which only heard the answer.
    EXPECT_EQ(lid->readsOnMain(), 0);
}

// The reads for the main queue wait on the system bus elsewhere and answer once each, on the main queue.
TEST_F(LidTaskTests, readsForTheMainQueueRunOffItAndAnswerOnIt) {
    std::vector<std::string> answers;  // on the main thread
    const auto where = [] { return platform::MainQueue::isMainThread() ? " on main" : " elsewhere"; };
    manager->readTouchIDState(nullptr, [&](TouchIDState state) {
        const bool closed = state.value == TouchIDCase::touchIDNotAccessibleClamshell;
        answers.push_back(std::string(closed ? "clamshell" : "other") + where());
    });
    manager->readClamshellMode(nullptr, [&](bool closed) {
        answers.push_back(std::string(closed ? "closed" : "open") + where());
    });
    EXPECT_TRUE(answers.empty());  // nothing answered while the caller was still in the call
    // The answers need this drain, because posted main-queue work runs only when the test runs the
    // run loop.
    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"clamshell on main", "closed on main"}));
    // One read for each request: the second call does not reuse the reading of the first.
    EXPECT_EQ(lid->reads(), 2);
    EXPECT_EQ(lid->readsOnMain(), 0);
}

// Silently means that the first task's cancel callback stays out as well: ran holds neither "first
// open" nor "first cancel".
TEST_F(LidTaskTests, aSecondTaskUnderOneKeyReplacesTheFirstSilently) {
    manager->addLidTask(task("first"), "k");
    manager->addLidTask(task("second"), "k");
    settle();
    lid->set(platform::LidReading::open);
    second();
    EXPECT_EQ(ran, std::vector<std::string>{"second open"});
}

TEST_F(LidTaskTests, removingTheLastTaskStopsTheTimerWithoutACallback) {
    manager->addLidTask(task("a"), "a");
    manager->addLidTask(task("b"), "b");
    settle();
    manager->removeLidTask("a");
    // A key that was never added is ignored and must not disturb the task still waiting under "b",
    // which the growing read count confirms.
    manager->removeLidTask("unknown");
    second();
    const int reads = lid->reads();
    EXPECT_GT(reads, 0);  // b still waits
    manager->removeLidTask("b");
    settle();
    // With the lid open, a task left behind by the removal would run and show up in ran.
    lid->set(platform::LidReading::open);
    second();
    second();
    EXPECT_EQ(lid->reads(), reads);
    EXPECT_TRUE(ran.empty());
}

TEST_F(LidTaskTests, anyWindowClosingCancelsEveryTask) {
    manager->addLidTask(task("a"), "a");
    manager->addLidTask(task("b"), "b");
    settle();
    center.post(platform::kWindowWillCloseNotification);
    settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"a cancel", "b cancel"}));
    const int reads = lid->reads();
    // Opening the lid after the cancellation shows that the tasks are gone for good: the lid is
    // not read again and no open callback follows the cancel ones.
    lid->set(platform::LidReading::open);
    second();
    EXPECT_EQ(lid->reads(), reads);
    EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
}  // namespace quarnel
