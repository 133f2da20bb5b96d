/*
 * Tests device health in three layers: the builders that turn a status into a row, the view model
 * that gathers facts and publishes a verdict, and the screen that shows it. A load asks the
 * scripted health manager on a worker and publishes later, so the tests wait for a condition
 * before they look. The screen fixture builds on the model fixture and reuses its factory and
 * loaded(). The launcher of settings tools and the opener of pages are hooks for the whole
 * process, so a test that replaces them puts the old ones back.
 */
#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthViewModel.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Styles/ButtonStyles.h"
#include "Authenticator/View/Styles/Spinner.h"
#include "DeviceHealthFakes.h"
#include "KeyboardDriving.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "MainWindowFakes.h"
#include "Platform/Workspace.h"
#include "ScreenHarness.h"
#include "SettingsFakes.h"
#include "ShownMessages.h"
#include "UITestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using uitest::FakeHealthModelFactory;
using uitest::healthResult;
using H = HealthStatus;

// An empty value still leaves the label with its colon and blank; the case of an outdated system
// without a known latest version expects exactly that.
QString hinted(const char* key, const char* value) {
    return localized(key) + QStringLiteral(": ") + QString::fromLatin1(value);
}

// The cases spell out the full expected item, empty fields included, so that a row which gains a
// stray hint or button fails just like one that lacks its own.
TEST(DeviceHealthItemTests, theBuildersGiveEachStatusItsRow) {
    const auto notSupported = TouchIDState::of(TouchIDState::Case::touchIDNotSupported);
    const auto accessible = TouchIDState::of(TouchIDState::Case::touchIDAccessible);
    const auto L = [](const char* key) { return localized(key); };
    using P = SystemPreferenceType;
    struct Case {
        const char* name;
        DeviceHealthAttributeItem built;
        DeviceHealthAttributeItem expected;
    };
    // The two defaults fit most rows: in the table a row is disabled only when there is no reader,
    // and it has a page of its own only when the disk is not encrypted.
    const auto item = [](bool isHealthy, QString title, QString description, QString state, QString target,
                         QString label, P type, bool enabled = true, QString url = {}) {
        DeviceHealthAttributeItem made;
        made.isHealthy = isHealthy;
        made.title = std::move(title);
        made.description = std::move(description);
        made.currentStateHint = std::move(state);
        made.remediationHint = std::move(target);
        made.remediationLabel = std::move(label);
        made.preferenceType = type;
        made.isEnabled = enabled;
        made.overrideUrl = std::move(url);
        return made;
    };
    // A missing password and an undetermined one give the same row, whereas the other three checks
    // tell unhealthy from undetermined. The undetermined fingerprint and disk rows have no button
    // label, as they have neither a settings tool nor a page to open.
    const Case cases[] = {
        {"os healthy", makeSystemHealthItem("12.8.0", "12.8.0", H::healthy),
         item(true, L("deviceHealthOSUpToDate"), {}, {}, {}, {}, P::unknown)},
        {"os behind", makeSystemHealthItem("12.8.0", "12.9.1", H::unhealthy),
         item(false, L("deviceHealthUpdateOS"), L("deviceHealthOSUpdatesKeepDeviceSafe"),
              hinted("deviceHealthYourOSVersion", "12.8.0"), hinted("deviceHealthLatestOSVersion", "12.9.1"),
              L("deviceHealthUpdateOS"), P::softwareUpdate)},
        {"os behind, no latest", makeSystemHealthItem("12.8.0", std::nullopt, H::unhealthy),
         item(false, L("deviceHealthUpdateOS"), L("deviceHealthOSUpdatesKeepDeviceSafe"),
              hinted("deviceHealthYourOSVersion", "12.8.0"), hinted("deviceHealthLatestOSVersion", ""),
              L("deviceHealthUpdateOS"), P::softwareUpdate)},
        {"os undetermined", makeSystemHealthItem("12.8.0", std::nullopt, H::unknown),
         item(false, L("deviceHealthCouldntCheckOSVersion"), L("deviceHealthProblemCheckingOSUpdates"),
              hinted("deviceHealthYourOSVersion", "12.8.0"), {}, L("deviceHealthCheckForUpdates"), P::softwareUpdate)},
        {"password set", makePasswordHealthItem(H::healthy),
         item(true, L("deviceHealthPasswordIsSet"), {}, {}, {}, {}, P::unknown)},
        {"no password", makePasswordHealthItem(H::unhealthy),
         item(false, L("deviceHealthSetAPassword"), L("deviceHealthPasswordHelpsProtectData"), {}, {},
              L("deviceHealthSetPassword"), P::password)},
        {"password undetermined", makePasswordHealthItem(H::unknown),
         item(false, L("deviceHealthSetAPassword"), L("deviceHealthPasswordHelpsProtectData"), {}, {},
              L("deviceHealthSetPassword"), P::password)},
        {"fingerprint usable", makeTouchIDHealthItem(accessible, H::healthy),
         item(true, L("deviceHealthTouchIDEnabled"), {}, {}, {}, {}, P::unknown)},
        {"no reader", makeTouchIDHealthItem(notSupported, H::healthy),
         item(false, L("deviceHealthTouchIDNotDetected"), {}, {}, {}, {}, P::unknown, false)},
        {"no finger enrolled", makeTouchIDHealthItem(TouchIDState::of(TouchIDState::Case::touchIDNotAdded), H::unhealthy),
         item(false, L("deviceHealthEnableTouchID"), L("deviceHealthTouchIDHelpsProtectData"), {}, {},
              L("deviceHealthEnableTouchID"), P::touchID)},
        {"fingerprint undetermined", makeTouchIDHealthItem(TouchIDState::unknown("no answer"), H::unknown),
         item(false, L("deviceHealthTouchIDNotDetected"), L("deviceHealthProblemDetectingTouchID"), {}, {}, {}, P::unknown)},
        {"disk encrypted", makeDiskEncryptionHealthItem(H::healthy),
         item(true, L("deviceHealthDiskEncrypted"), {}, {}, {}, {}, P::unknown)},
        {"disk not encrypted", makeDiskEncryptionHealthItem(H::unhealthy),
         item(false, L("deviceHealthDiskNotEncrypted"), L("deviceHealthDiskEncryptionProvidesProtection"), {}, {},
              L("deviceHealthLearnMore"), P::unknown, true, deviceHealthHelpUrl())},
        {"disk undetermined", makeDiskEncryptionHealthItem(H::unknown),
         item(false, L("deviceHealthCouldntCheckEncryption"), L("deviceHealthProblemCheckingEncryption"), {}, {}, {},
              P::unknown)},
    };
    for (const auto& [name, built, expected] : cases) {
        EXPECT_EQ(built, expected) << name << ": " << built.title.toStdString();
        // Both sides of the comparison above go through localized(), so a key without a text could
        // match itself. Looking for the keys' common prefix catches that.
        for (const auto& text : {built.title, built.description, built.remediationLabel}) {
            EXPECT_FALSE(text.startsWith(QStringLiteral("deviceHealth"))) << name << " shows a key: " << text.toStdString();
        }
    }
    EXPECT_TRUE(platform::Url::parse(deviceHealthHelpUrl().toStdString())) << "the help page's address parses";
}

// Records what the launcher and the opener were handed; the opener runs on a worker.
class RecordingOpeners {
public:
    // `opens`: what the opener answers, whether the page was handed over.
    explicit RecordingOpeners(bool opens = true) {
        // setLauncher() returns the launcher it replaces. It is kept for the destructor, because
        // this lambda captures the object and must be out of the hook before the object dies.
        previousLauncher_ = SystemPreferencePane::setLauncher([this](const SettingsCommand& command) {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            return true;
        });
        previousOpener_ = platform::Workspace::setOpener([this, opens](const platform::Url& url) {
            // The lock is needed because this runs on a worker while the test's thread may be
            // reading urls().
            std::lock_guard lock(mutex_);
            urls_.push_back(url.string());
            return opens;
        });
    }
    ~RecordingOpeners() {
        SystemPreferencePane::setLauncher(previousLauncher_);
        platform::Workspace::setOpener(previousOpener_);
    }

    // A copy taken under the lock, so the caller can compare it at leisure while further commands
    // come in.
    std::vector<SettingsCommand> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    // Waits for the pages handed to the worker; a short grace shows that nothing else comes.
    std::vector<std::string> urlsAfterWaiting(std::size_t expected) const {
        // Ends as soon as enough pages have come, and after 5 seconds at the latest. A shortfall
        // is not reported here; the caller finds it in the returned list.
        uitest::runUntil([&] { return urls().size() >= expected; }, std::chrono::seconds(5));
        // The condition is never met, so this lasts its full 100 ms. With expected = 0 the first
        // wait is over at once and this is the whole wait.
        uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
        return urls();
    }

private:
    // Fixes the desktop, so that the chosen tool does not depend on the machine that runs the test
    // and can be compared with the command for GNOME.
    const testsupport::ScopedEnvironment desktop_{"XDG_CURRENT_DESKTOP", std::string("GNOME")};
    mutable std::mutex mutex_;
    std::vector<SettingsCommand> commands_;
    std::vector<std::string> urls_;
    SystemPreferencePane::Launcher previousLauncher_;
    platform::Workspace::Opener previousOpener_;
};

// The page is tried first. The settings tool takes over when there is no page or its address does
// not parse, and when there is no tool either, neither hook is called.
TEST(DeviceHealthItemTests, aRemediationOpensItsPageFirstElseItsSettingsTool) {
    struct Case {
        const char* name;
        SystemPreferenceType type;
        QString overrideUrl;
        std::vector<std::string> urls;
        std::vector<SystemPreferenceType> tools;
    };
    const auto help = deviceHealthHelpUrl().toStdString();
    const Case cases[] = {
        {"page wins over the tool", SystemPreferenceType::password, QStringLiteral("https://help.example/dh"),
         {"https://help.example/dh"}, {}},
        {"unparsable page: the tool", SystemPreferenceType::password, QStringLiteral("https://exa mple/"), {},
         {SystemPreferenceType::password}},
        {"unparsable page, no tool: nothing", SystemPreferenceType::unknown, QStringLiteral("not a url"), {}, {}},
        {"fingerprint", SystemPreferenceType::touchID, {}, {}, {SystemPreferenceType::touchID}},
        {"updates", SystemPreferenceType::softwareUpdate, {}, {}, {SystemPreferenceType::softwareUpdate}},
        {"page of an unknown type", SystemPreferenceType::unknown, deviceHealthHelpUrl(), {help}, {}},
        {"unknown and empty: nothing", SystemPreferenceType::unknown, {}, {}, {}},
    };
    for (const auto& [name, type, overrideUrl, urls, tools] : cases) {
        // Made anew for each case, so both lists start empty and the earlier hooks are back before
        // the next case.
        RecordingOpeners openers;
        DeviceHealthAttributeItem item;
        item.preferenceType = type;
        item.overrideUrl = overrideUrl;
        item.openRemediation();
        EXPECT_EQ(openers.urlsAfterWaiting(urls.size()), urls) << name;
        std::vector<SettingsCommand> expectedCommands;
        // The result is dereferenced unchecked, so each type listed under tools must have a
        // command for GNOME.
        for (const auto tool : tools) expectedCommands.push_back(*SystemPreferencePane::command(tool, "GNOME"));
        EXPECT_EQ(openers.commands(), expectedCommands) << name;
    }
    RecordingOpeners openers;
    makeDiskEncryptionHealthItem(H::unhealthy).openRemediation();
    openDeviceHealthHelp();
    EXPECT_EQ(openers.urlsAfterWaiting(2), (std::vector{help, help})) << "the disk's button and the help link";
    EXPECT_TRUE(openers.commands().empty());
}

class DeviceHealthModelTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeHealthModelFactory> factory_ = std::make_shared<FakeHealthModelFactory>();

    // Making a model starts its first load by itself, so the scripted result has to be in place
    // before makeModel(). The load finishes on its own time, hence the wait. A timeout is recorded
    // as a failure, but the model is returned all the same, as a function with a return value
    // cannot use ASSERT_TRUE.
    std::shared_ptr<DeviceHealthViewModel> loaded(const DeviceHealthResult& result) {
        factory_->health->setInstant(result);
        auto model = factory_->makeModel();
        EXPECT_TRUE(uitest::runUntil([&] { return model->healthStatusLoaded(); }));
        return model;
    }
};

// Without a reader the fingerprint row is disabled and left out of the count, so the verdict stays
// healthy although that row's isHealthy is false. Undetermined rows do count: system, fingerprint
// and disk unknown make 3 warnings.
TEST_F(DeviceHealthModelTest, theVerdictCountsEnabledRowsThatNeedAttention) {
    struct Case {
        const char* name;
        DeviceHealthResult result;
        TouchIDState::Case reader;
        bool healthy;
        QString label;
    };
    const auto warnings = [](int count) { return localized("deviceHealthWarningsFound") + QStringLiteral(": %1").arg(count); };
    const auto upToDate = localized("deviceHealthYourDeviceIsUpToDate");
    const Case cases[] = {
        {"all healthy", healthResult(H::healthy, H::healthy, H::healthy, H::healthy),
         TouchIDState::Case::touchIDAccessible, true, upToDate},
        {"no reader", healthResult(H::healthy, H::healthy, H::healthy, H::healthy),
         TouchIDState::Case::touchIDNotSupported, true, upToDate},
        {"no password, unencrypted disk", healthResult(H::healthy, H::unhealthy, H::healthy, H::unhealthy),
         TouchIDState::Case::touchIDAccessible, false, warnings(2)},
        {"undetermined counts", healthResult(H::unknown, H::healthy, H::unknown, H::unknown, std::nullopt),
         TouchIDState::Case::touchIDStateUnknown, false, warnings(3)},
        {"everything", healthResult(H::unhealthy, H::unhealthy, H::unhealthy, H::unhealthy),
         TouchIDState::Case::touchIDNotAdded, false, warnings(4)},
    };
    for (const auto& [name, result, reader, healthy, label] : cases) {
        // The fingerprint row is built from the reader's state as well as from the status, so the
        // state has to be set before the load reads it.
        factory_->attributes->biometrics->state = TouchIDState::of(reader);
        const auto model = loaded(result);
        EXPECT_EQ(model->isOverallStatusHealthy(), healthy) << name;
        EXPECT_EQ(model->overallStatusLabel(), label) << name;
        EXPECT_EQ(model->touchIDHealth().isEnabled, reader != TouchIDState::Case::touchIDNotSupported) << name;
    }
}

// The first half checks what the evaluation is asked, the second the order in which its result is
// announced. Loaded has to come last, because a listener that reacts to it will read the other
// properties and would otherwise meet old values.
TEST_F(DeviceHealthModelTest, aLoadAsksAboutThisMachineAndPublishesInOneStepLoadedLast) {
    auto& attributes = *factory_->attributes;
    attributes.machine->screenLock = velk::sdk::QuarnelScreenLockValue::none;
    attributes.encrypted = std::nullopt;
    attributes.biometrics->state = TouchIDState::of(TouchIDState::Case::touchIDNotAdded);
    // With no instant result the load stops at the evaluation, which leaves time to connect the
    // recorder before anything is published.
    factory_->health->setInstant(std::nullopt);
    const auto model = factory_->makeModel();
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == 1; }));
    const auto asked = factory_->health->asked(0);
    EXPECT_FALSE(asked.passwordSet) << "no screen lock: no password";
    EXPECT_EQ(asked.diskEncrypted, std::nullopt);
    EXPECT_EQ(asked.currentOSVersion, "12.8.0");
    EXPECT_EQ(asked.touchIDState, TouchIDState::of(TouchIDState::Case::touchIDNotAdded));
    EXPECT_EQ(asked.deviceName, "Ada's laptop");

    std::vector<std::string> changes;
    bool stepEnded = false;
    // Makes a slot that notes its name. The first change also queues a marker on the main queue.
    // Queued work runs after the current step, so "|" comes last only if all the changes belong to
    // that one step; a publication spread over two steps would leave names after the marker.
    const auto record = [&](const char* name) {
        // The name is captured by value, since the parameter of record() is gone by the time a
        // signal fires.
        return [&, name] {
            if (changes.empty()) platform::DispatchQueue::main()->async([&] { stepEnded = true; changes.push_back("|"); });
            changes.push_back(name);
        };
    };
    QObject::connect(model.get(), &DeviceHealthViewModel::deviceNameChanged, model.get(), record("deviceName"));
    QObject::connect(model.get(), &DeviceHealthViewModel::systemHealthChanged, model.get(), record("systemHealth"));
    QObject::connect(model.get(), &DeviceHealthViewModel::passwordHealthChanged, model.get(), record("passwordHealth"));
    QObject::connect(model.get(), &DeviceHealthViewModel::touchIDHealthChanged, model.get(), record("touchIDHealth"));
    QObject::connect(model.get(), &DeviceHealthViewModel::diskEncryptionHealthChanged, model.get(), record("diskEncryptionHealth"));
    QObject::connect(model.get(), &DeviceHealthViewModel::isOverallStatusHealthyChanged, model.get(), record("isOverallStatusHealthy"));
    QObject::connect(model.get(), &DeviceHealthViewModel::overallStatusLabelChanged, model.get(), record("overallStatusLabel"));
    QObject::connect(model.get(), &DeviceHealthViewModel::healthStatusLoadedChanged, model.get(), record("healthStatusLoaded"));

    // A pause of fixed length, as the absence of a signal offers no event to wait for.
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(changes.empty()) << "nothing is published before the evaluation answers";
    EXPECT_FALSE(model->healthStatusLoaded());
    // A missing password gives the same row as an undetermined one, so that row is silent too, and
    // so is the verdict, which was not healthy before either. Password, fingerprint and disk need
    // attention, which makes the 3 in the label.
    factory_->health->answer(0, healthResult(H::healthy, H::unhealthy, H::unhealthy, H::unknown));
    ASSERT_TRUE(uitest::runUntil([&] { return stepEnded; }));
    // The initial rows already say "undetermined" for the disk: an unchanged row announces nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"deviceName", "systemHealth", "touchIDHealth", "overallStatusLabel",
                                                 "healthStatusLoaded", "|"}));
    EXPECT_EQ(model->deviceName(), QStringLiteral("Ada's laptop"));
    EXPECT_EQ(model->passwordHealth(), makePasswordHealthItem(H::unhealthy));
    EXPECT_EQ(model->touchIDHealth().preferenceType, SystemPreferenceType::touchID);
    EXPECT_EQ(model->diskEncryptionHealth(), makeDiskEncryptionHealthItem(H::unknown));
    EXPECT_EQ(model->overallStatusLabel(), localized("deviceHealthWarningsFound") + QStringLiteral(": 3"));
}

// Loads may finish in another order than they began, and the latest one started is the one that
// may publish. Three situations follow: an older answer after the newer one, an older answer while
// a newer load runs, and an answer after the model is gone.
TEST_F(DeviceHealthModelTest, anOlderLoadThatFinishesLastDoesNotReplaceTheNewerResult) {
    factory_->health->setInstant(std::nullopt);
    auto model = factory_->makeModel();
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == 1; }));
    model->loadHealthStatus();  // the user fixed something and came back
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == 2; }));

    // Each evaluation in this test waits, so positions in the fake match the order of asking: 1 is
    // the second load and 0 the first.
    factory_->health->answer(1, healthResult(H::healthy, H::healthy, H::healthy, H::healthy));
    ASSERT_TRUE(uitest::runUntil([&] { return model->healthStatusLoaded(); }));
    // This late answer says that the password is missing. If it were published, both expectations
    // after the pause would fail.
    factory_->health->answer(0, healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(model->isOverallStatusHealthy()) << "the newer evaluation stays on display";
    EXPECT_TRUE(model->passwordHealth().isHealthy);

    // While a newer load runs, an older one that answers does not declare the screen loaded.
    model->loadHealthStatus();
    // Waiting for the third request before the fourth load starts fixes their positions; two loads
    // started together could reach the fake either way round.
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == 3; }));
    model->loadHealthStatus();
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == 4; }));
    factory_->health->answer(2, healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(model->healthStatusLoaded());
    // The reverse of the answer given to the older load: here the system is unhealthy and the
    // password is fine, so the rows tell which of the two was published.
    factory_->health->answer(3, healthResult(H::unhealthy, H::healthy, H::healthy, H::healthy));
    ASSERT_TRUE(uitest::runUntil([&] { return model->healthStatusLoaded(); }));
    EXPECT_FALSE(model->systemHealth().isHealthy);
    EXPECT_TRUE(model->passwordHealth().isHealthy);

    // A load that answers after its screen went is dropped.
    model->loadHealthStatus();
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == 5; }));
    // Gives up the test's own pointer while the load still waits. The fake keeps its copy of the
    // completion even after answering, so the expired() check also shows that a load does not own
    // its model: a strong capture would keep it alive.
    model.reset();
    factory_->health->answer(4, healthResult(H::healthy, H::healthy, H::healthy, H::healthy));
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(factory_->made.front().expired());
}

// The screen over a settings model that shows device health in place of the settings.
class DeviceHealthScreenTest : public DeviceHealthModelTest {
protected:
    DeviceHealthScreenTest() {
        settings_ = std::make_shared<SettingsViewModel>(
            window_, std::make_shared<uitest::FakeApplication>(),
            std::make_shared<uitest::FakeSettingsStorage>(platform::ValueDictionary{}),
            std::make_shared<uitest::FakeConfig>(true), std::make_shared<uitest::FakeEnrollmentManager>(1),
            std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                 platform::UserDefaults::standard(),
                                                 std::make_shared<velk::logger::testing::RecordingLogger>()));
    }

    std::unique_ptr<DeviceHealthView> shownScreen(const DeviceHealthResult& result) {
        // The view gets a model that has finished its first load, so the screen does not depend on
        // when that load would have ended.
        auto view = std::make_unique<DeviceHealthView>(settings_, loaded(result));
        view->resize(uitest::ScreenHarness::kMainWindowSize);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Showing the window may make the application active, which loads again (the fakes answer at once).
        uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
        // Checked after the pause, because straight away it could pass before such a reload had
        // begun.
        EXPECT_TRUE(uitest::runUntil([&] { return !view->showsProgress(); }));
        return view;
    }

    // isVisibleTo() asks whether a label would show if the view were shown, so labels hidden on
    // purpose are left out whatever the state of the window.
    static QStringList texts(QWidget& view, const QString& objectName) {
        QStringList found;
        for (auto* label : view.findChildren<QLabel*>(objectName)) {
            if (label->isVisibleTo(&view)) found.append(label->text());
        }
        return found;
    }

    static QStringList screenKeys() {
        QStringList keys = {QStringLiteral("deviceHealthTitle"), QStringLiteral("back"),
                            QStringLiteral("deviceHealthWhatIsThis")};
        return keys;
    }

    // Declared ahead of the window and the settings model, so the private home is in place before
    // the constructor's body touches the user defaults, and it goes only after the settings model
    // has been released.
    testsupport::PrivateXdgHome home_;
    std::shared_ptr<uitest::FakeMainWindow> window_ = std::make_shared<uitest::FakeMainWindow>();
    std::shared_ptr<SettingsViewModel> settings_;
};

// The evaluation is held open, so the view starts on its progress and must stay there, however
// long it has been on screen, until an answer comes.
TEST_F(DeviceHealthScreenTest, theProgressViewShowsUntilTheEvaluationIsPublished) {
    factory_->health->setInstant(std::nullopt);
    DeviceHealthView view(settings_, factory_->makeModel());
    view.resize(uitest::ScreenHarness::kMainWindowSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.showsProgress());
    const auto images = uitest::ScreenHarness::saveScreenshots(view, QStringLiteral("DeviceHealthView-loading"));
    // Showing the window may make the application active, which starts a second load: the latest one publishes.
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() >= 1; }));
    EXPECT_TRUE(view.showsProgress());
    // One or two loads may be waiting, and an answer to the older one alone would be dropped.
    // Answering them all reaches the latest in either case.
    factory_->health->answerAll(uitest::allHealthy());
    ASSERT_TRUE(uitest::runUntil([&] { return !view.showsProgress(); }));
    EXPECT_EQ(texts(view, QStringLiteral("HealthDeviceName")), QStringList{QStringLiteral("Ada's laptop")});
}

TEST_F(DeviceHealthScreenTest, rowsShowWhatTheirItemsSayAndHealthyRowsOnlyTheirTitle) {
    struct Case {
        QString name;
        DeviceHealthResult result;
        TouchIDState::Case reader;
        int healthyRows;
        int unhealthyRows;
        int separators;
        QStringList buttons;
        QString verdictIcon;
    };
    // The row of a missing reader is not shown, which leaves 3 rows, and n rows have n - 1
    // separators, hence 2. In the last case three rows need attention but there is a single
    // button, since the undetermined fingerprint and disk rows have no button label.
    const Case cases[] = {
        {QStringLiteral("DeviceHealthView-healthy"), uitest::allHealthy(), TouchIDState::Case::touchIDAccessible, 4, 0, 3,
         {}, QStringLiteral("DeviceSuccessIcon")},
        {QStringLiteral("DeviceHealthView-noReader"), uitest::allHealthy(), TouchIDState::Case::touchIDNotSupported, 3, 0,
         2, {}, QStringLiteral("DeviceSuccessIcon")},
        {QStringLiteral("DeviceHealthView-twoWarnings"), healthResult(H::healthy, H::unhealthy, H::healthy, H::unhealthy),
         TouchIDState::Case::touchIDAccessible, 2, 2, 3,
         {localized("deviceHealthSetPassword"), localized("deviceHealthLearnMore")}, QStringLiteral("DeviceWarningIcon")},
        {QStringLiteral("DeviceHealthView-undetermined"),
         healthResult(H::unknown, H::healthy, H::unknown, H::unknown, std::nullopt),
         TouchIDState::Case::touchIDStateUnknown, 1, 3, 3, {localized("deviceHealthCheckForUpdates")},
         QStringLiteral("DeviceWarningIcon")},
    };
    for (const auto& [name, result, reader, healthyRows, unhealthyRows, separators, buttons, verdictIcon] : cases) {
        factory_->attributes->biometrics->state = TouchIDState::of(reader);
        const auto view = shownScreen(result);
        const auto where = name.toStdString();
        EXPECT_EQ(texts(*view, QStringLiteral("HealthyTitle")).size(), healthyRows) << where;
        EXPECT_EQ(texts(*view, QStringLiteral("UnhealthyTitle")).size(), unhealthyRows) << where;
        EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("HealthSeparator")).size(), separators) << where;
        // As many descriptions as unhealthy titles: each row that needs attention explains itself.
        EXPECT_EQ(texts(*view, QStringLiteral("UnhealthyDescription")).size(), unhealthyRows) << where;
        QStringList shownButtons;
        for (auto* button : view->findChildren<QAbstractButton*>(QStringLiteral("RemediationButton"))) {
            shownButtons.append(button->text());
        }
        EXPECT_EQ(shownButtons, buttons) << where;
        EXPECT_NE(view->findChild<QLabel*>(verdictIcon), nullptr) << where;
        EXPECT_EQ(texts(*view, QStringLiteral("HealthOverallStatus")),
                  QStringList{view->healthViewModel()->overallStatusLabel()})
            << where;
        const auto problems = uitest::ScreenHarness::structuralProblems(*view, screenKeys());
        // The message is built only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(problems.empty()) << where << ": " << problems.front();
        const auto images = uitest::ScreenHarness::saveScreenshots(*view, name);
        // Asserted and not merely expected, because the next line indexes both images.
        ASSERT_EQ(images.size(), 2u);
        EXPECT_NE(images[0], images[1]) << where;
    }
}

TEST_F(DeviceHealthScreenTest, theButtonsOpenTheirRemediationTheHelpPageAndGoBack) {
    // The password alone is unhealthy, so there is one remediation button and findChild() cannot
    // pick another.
    const auto view = shownScreen(healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
    RecordingOpeners openers;
    auto* remediation = view->findChild<QAbstractButton*>(QStringLiteral("RemediationButton"));
    ASSERT_NE(remediation, nullptr);
    remediation->click();
    // The launcher has been called by the time click() returns. Pages are handed to a worker
    // instead, so the help link further down needs a wait.
    EXPECT_EQ(openers.commands(),
              std::vector{*SystemPreferencePane::command(SystemPreferenceType::password, QStringLiteral("GNOME"))});
    auto* help = view->findChild<QAbstractButton*>(QStringLiteral("HealthHelpButton"));
    ASSERT_NE(help, nullptr);
    help->click();
    EXPECT_EQ(openers.urlsAfterWaiting(1), std::vector{deviceHealthHelpUrl().toStdString()});
    EXPECT_FALSE(view->showsProgress()) << "the screen stays as it is";

    // Shown on its own (not inside the settings), Back leaves through the main window.
    view->findChild<QAbstractButton*>(QStringLiteral("HealthBackButton"))->click();
    // Comparing the whole list shows that there was one pop and not several, and that it was made
    // with false.
    EXPECT_EQ(window_->contentView.pops, std::vector{false});
}

TEST_F(DeviceHealthScreenTest, theHelpLinksOpenThePageShippedWithTheApplicationOrSayTheyCouldNot) {
    // The button of an unencrypted disk leads to the same help page as the link in the corner, so
    // both can be checked against one address.
    const auto view = shownScreen(healthResult(H::healthy, H::healthy, H::healthy, H::unhealthy));
    const QUrl page(deviceHealthHelpUrl());
    ASSERT_TRUE(page.isLocalFile()) << deviceHealthHelpUrl().toStdString();
    EXPECT_TRUE(QFileInfo(page.toLocalFile()).isFile()) << "the page is where the build runs: " << page.toLocalFile().toStdString();
    auto* help = view->findChild<QAbstractButton*>(QStringLiteral("HealthHelpButton"));
    auto* learnMore = view->findChild<QAbstractButton*>(QStringLiteral("RemediationButton"));
    ASSERT_TRUE(help && learnMore);
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        // Made inside the loop, so that each pass has its own answer from the opener and starts
        // with no pages noted.
        RecordingOpeners openers(opens);
        help->click();
        if (!opens) {
            // The refusal comes back from a worker, so the message appears some time after the
            // click. It is closed before the next click, which keeps the two links' messages
            // apart.
            ASSERT_TRUE(uitest::waitForMessage());
            EXPECT_EQ(uitest::shownMessage()->parentWidget(), view->window()) << "the message shows over the screen's window";
            EXPECT_EQ(uitest::closedMessage(), localized("linkCouldntBeOpened", deviceHealthHelpUrl()));
        }
        learnMore->click();
        // Two pages are expected in both passes: the opener notes the address before it answers,
        // so a refused page is listed as well.
        EXPECT_EQ(openers.urlsAfterWaiting(2), std::vector<std::string>(2, deviceHealthHelpUrl().toStdString()));
        if (!opens) {
            ASSERT_TRUE(uitest::waitForMessage());
        }
        // When the page opened there is no message and the text is empty, which is why emptiness
        // has to equal opens. That no message is left afterwards shows that the click raised one
        // and not two.
        const auto told = uitest::closedMessage();
        EXPECT_EQ(told.isEmpty(), opens) << "a page that could not be opened is told, once: " << told.toStdString();
        EXPECT_EQ(uitest::shownMessage(), nullptr);
    }
}

TEST_F(DeviceHealthScreenTest, onAnotherDesktopTheActionsStartAToolThatIsInstalledOrSayWhatToDo) {
    const auto view = shownScreen(healthResult(H::unhealthy, H::unhealthy, H::healthy, H::healthy));
    const auto buttons = view->findChildren<QAbstractButton*>(QStringLiteral("RemediationButton"));
    ASSERT_EQ(buttons.size(), 2);  // update the operating system, set a password
    testsupport::TemporaryDirectory tools("settings-tools");
    const testsupport::ScopedEnvironment noDesktop("XDG_CURRENT_DESKTOP", std::nullopt);
    // PATH holds nothing but the new, empty folder, so tools of the machine that runs the test are
    // not found, and the one put there later is the only candidate.
    const testsupport::ScopedEnvironment path("PATH", tools.path().string());
    std::vector<SettingsCommand> started;
    // RecordingOpeners would not do here, as it sets the desktop to GNOME; this launcher notes the
    // commands without touching the environment.
    const auto previous = SystemPreferencePane::setLauncher([&](const SettingsCommand& command) {
        started.push_back(command);
        return true;
    });

    buttons[0]->click();
    buttons[1]->click();
    EXPECT_TRUE(started.empty()) << "no settings tool is installed";
    ASSERT_TRUE(uitest::waitForMessage());
    // Elements in braces are evaluated from left to right, so the messages are closed one after
    // the other. Which of them comes first is not part of the test, so both lists are sorted
    // before they are compared.
    QStringList told{uitest::closedMessage(), uitest::closedMessage()};
    QStringList advice{SystemPreferencePane::manualSteps(SystemPreferenceType::softwareUpdate),
                       SystemPreferencePane::manualSteps(SystemPreferenceType::password)};
    told.sort();
    advice.sort();
    EXPECT_EQ(told, advice) << "each button says what to do by hand";

    // The desktop's own tools are unknown here; the KDE tool that is installed serves.
    const auto kdeTool = tools.path() / "plasma-discover";
    std::ofstream(kdeTool) << "#!/bin/sh\n";
    // Writing makes a plain file; the owner's rights then make it executable, as a program on PATH
    // has to be. It is not run, because the launcher is replaced.
    std::filesystem::permissions(kdeTool, std::filesystem::perms::owner_all);
    buttons[0]->click();
    EXPECT_EQ(started, std::vector{*SystemPreferencePane::command(SystemPreferenceType::softwareUpdate, "KDE")});
    EXPECT_EQ(uitest::shownMessage(), nullptr);

    // A tool that does not start is told like a missing one.
    SystemPreferencePane::setLauncher([](const SettingsCommand&) { return false; });
    buttons[0]->click();
    EXPECT_EQ(uitest::closedMessage(), SystemPreferencePane::manualSteps(SystemPreferenceType::softwareUpdate));
    // The hook outlives this test, and the lambda set first refers to a local list, so the
    // launcher found at the start goes back in.
    SystemPreferencePane::setLauncher(previous);
}

TEST_F(DeviceHealthScreenTest, theTitleKeepsClearOfTheHelpLink) {
    const auto view = shownScreen(healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
    auto* title = view->findChild<QLabel*>(QStringLiteral("DeviceHealthTitle"));
    auto* help = view->findChild<QAbstractButton*>(QStringLiteral("HealthHelpButton"));
    auto* back = view->findChild<QAbstractButton*>(QStringLiteral("HealthBackButton"));
    ASSERT_TRUE(title && help && back);
    // mapTo() brings the rectangles into the view's coordinates. A widget's own position is
    // relative to its parent, so positions from different parents could not be compared.
    const QRect titleArea(title->mapTo(view.get(), QPoint()), title->size());
    for (auto* corner : {help, back}) {
        const QRect cornerArea(corner->mapTo(view.get(), QPoint()), corner->size());
        EXPECT_FALSE(titleArea.intersects(cornerArea)) << corner->objectName().toStdString();
    }
    // heightForWidth() gives the height the wrapped text needs at the present width. A smaller
    // label would cut lines off, which the check for clear corners would not reveal.
    EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the title wraps rather than being cut";
}

TEST_F(DeviceHealthScreenTest, becomingActiveReloadsWhileShownAndNotAfterTheScreenLeft) {
    auto view = shownScreen(uitest::allHealthy());
    ASSERT_TRUE(uitest::runUntil([&] { return !view->showsProgress(); }));
    // Taken as a baseline instead of assuming 1, since showing the window may already have caused
    // another load.
    const auto before = factory_->health->evaluations();
    factory_->health->setInstant(std::nullopt);
    // The application's signal is emitted by hand, so the test does not depend on the window
    // system giving or taking activation.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(factory_->health->evaluations(), before) << "only becoming active reloads";
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Checked without a wait: the progress has to be back as soon as the reload begins, not when
    // its worker gets to run.
    EXPECT_TRUE(view->showsProgress());
    ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() == before + 1; }));
    // Position 0, although it is evaluation number before + 1: the earlier ones were answered
    // instantly and never joined those that wait.
    factory_->health->answer(0, healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
    ASSERT_TRUE(uitest::runUntil([&] { return !view->showsProgress(); }));
    EXPECT_EQ(texts(*view, QStringLiteral("UnhealthyTitle")), QStringList{localized("deviceHealthSetAPassword")});

    // Hidden first and destroyed second, as there is no way back from the latter. The count has to
    // stay at before + 1 in both states, and the pause gives an unwanted reload time to reach the
    // fake.
    for (const bool destroyed : {false, true}) {
        if (destroyed) {
            view.reset();
        } else {
            view->hide();
        }
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(factory_->health->evaluations(), before + 1) << "a screen that left does not reload";
    }
}

// The screen's actions with the keyboard alone: Tab reaches each with its focus shown, Return and Space do it,
// Escape goes back.
TEST_F(DeviceHealthScreenTest, everyActionIsDoneByKeysAndEscapeGoesBack) {
    const auto view = shownScreen(healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
    RecordingOpeners openers;
    // Qt gives the keyboard focus to a widget of the active window, so the window is activated
    // before the first check of the focus.
    uitest::activateWindowOf(*view);
    uitest::expectShownFocus(*view);

    ASSERT_TRUE(uitest::tabTo(QStringLiteral("RemediationButton")));
    uitest::expectShownFocus(*view);
    // Return is tried on this button and Space on the help link, so each of the two keys is seen
    // to work once.
    uitest::pressKey(Qt::Key_Return);
    EXPECT_EQ(openers.commands(),
              std::vector{*SystemPreferencePane::command(SystemPreferenceType::password, QStringLiteral("GNOME"))});

    ASSERT_TRUE(uitest::tabTo(QStringLiteral("HealthHelpButton")));
    uitest::expectShownFocus(*view);
    uitest::pressKey(Qt::Key_Space);
    EXPECT_EQ(openers.urlsAfterWaiting(1), std::vector{deviceHealthHelpUrl().toStdString()});

    // The focus is still on the help link, so Escape has to work from within a control. The
    // recorded pop is the same as the one the Back button makes.
    uitest::pressKey(Qt::Key_Escape);
    EXPECT_EQ(window_->contentView.pops, std::vector{false});
}

// The screen opens on its progress, with no control to take the keys: once the device is judged, and again after
// each reload (whose page replaces the controls), the focus is on a shown control of the screen.
TEST_F(DeviceHealthScreenTest, theFocusComesToTheJudgedScreenAndBackAfterEachReload) {
    factory_->health->setInstant(std::nullopt);
    DeviceHealthView view(settings_, factory_->makeModel());
    view.resize(uitest::ScreenHarness::kMainWindowSize);
    view.show();
    uitest::activateWindowOf(view);
    ASSERT_TRUE(view.showsProgress());
    // The first pass answers the load that the model began on its own, the second the reload that
    // the first pass starts at its end.
    for (std::size_t evaluation = 0; evaluation < 2; ++evaluation) {
        // Greater and not equal, because showing or activating the window may add a load of its
        // own.
        ASSERT_TRUE(uitest::runUntil([&] { return factory_->health->evaluations() > evaluation; }));
        factory_->health->answerAll(healthResult(H::healthy, H::unhealthy, H::healthy, H::healthy));
        ASSERT_TRUE(uitest::runUntil([&] { return !view.showsProgress(); }));
        // isAncestorOf() is false for null, so this also fails when no widget has the focus at
        // all.
        ASSERT_TRUE(view.isAncestorOf(QApplication::focusWidget())) << "evaluation " << evaluation;
        uitest::expectShownFocus(view);
        // Puts the focus on a control that the reload will replace, which is the situation in
        // which it could get lost.
        ASSERT_TRUE(uitest::tabTo(QStringLiteral("RemediationButton")));
        factory_->health->setInstant(std::nullopt);
        // After the second pass this reload stays unanswered, and the view is destroyed while it
        // waits.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        ASSERT_TRUE(view.showsProgress());
    }
}

}  // namespace
}  // namespace quarnel
