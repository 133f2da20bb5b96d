#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch.h"
#include "TestViews.h"
#include "UITestSupport.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"

namespace quarnel::uitest {

namespace {

class NibLoaderTests : public ::testing::Test {};

TEST_F(NibLoaderTests, loadsBindsAndSetsUpTheViewOfItsOwnFile) {
    auto model = std::make_shared<TestViewModel>();
    auto view = loadFromNib<TestView>(model);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->setupCount, 1);
    EXPECT_EQ(view->viewModel().value(), model);
    // Outside text shows literally; the interface file's text went through the catalogue by its id.
    EXPECT_EQ(view->titleLabel->text(), model->title);
    EXPECT_EQ(view->titleLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->confirmButton->text(), QStringLiteral("Back"));
    EXPECT_EQ(view->confirmButton->fixedWidth(), 200);
}

TEST_F(NibLoaderTests, anActionReachesTheHandlerOnlyWhenOneIsSet) {
    auto model = std::make_shared<TestViewModel>();
    auto view = loadFromNib<TestView>(model);
    ASSERT_NE(view, nullptr);
    auto& button = *view->confirmButton;

    enter(button);
    press(button);
    release(button);  // no handler yet: nothing happens

    std::vector<TestViewModel::Action> actions;
    model->handler = [&](TestViewModel::Action action) { actions.push_back(action); };
    press(button);
    release(button);
    EXPECT_EQ(actions, std::vector{TestViewModel::Action::yes});
}

// An image is named in the file and found at load: a name the palette lacks loads nothing, and the log says which.
TEST_F(NibLoaderTests, aLabelNamingAnUnknownImageLoadsNothingAndLogsWhy) {
    const testsupport::SystemLogRecorder log;
    EXPECT_EQ(loadFromNib<UnknownImageTestView>(std::make_shared<TestViewModel>()), nullptr);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Interface file of UnknownImageTestView: no image named noSuchImage"}));
}

// The names of the shared libraries mapped into this process whose file name contains `part`.
std::vector<std::string> mappedLibraries(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const auto name = line.substr(slash + 1);
        if (name.find(part) != std::string::npos && std::find(found.begin(), found.end(), name) == found.end()) {
            found.push_back(name);
        }
    }
    return found;
}

TEST_F(NibLoaderTests, loadingAFileLoadsNoDesignerPluginAndLeavesQtsLibraryPaths) {
    const auto libraryPaths = QCoreApplication::libraryPaths();
    ASSERT_NE(loadFromNib<TestView>(std::make_shared<TestViewModel>()), nullptr);
    EXPECT_EQ(QCoreApplication::libraryPaths(), libraryPaths);
    EXPECT_EQ(mappedLibraries("libQt6Quick"), std::vector<std::string>{});
    EXPECT_EQ(mappedLibraries("libQt6Qml"), std::vector<std::string>{});
    EXPECT_EQ(mappedLibraries("libqquickwidget"), std::vector<std::string>{});
}

#ifndef NDEBUG
// A worker that waited for the main thread to load a view would deadlock with a main thread that waits on it: the
// load is the main queue's own, and a load from anywhere else fails in debug builds.
TEST_F(NibLoaderTests, aLoadFromAWorkerFailsInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto loadFromAWorker = [] {
        std::atomic<bool> done = false;
        platform::DispatchQueue::global()->async([&] {
            (void)loadFromNib<TestView>(std::make_shared<TestViewModel>());
            done = true;
        });
        (void)runUntil([&] { return done.load(); });
    };
    EXPECT_DEATH(loadFromAWorker(), "called off its home queue");
}
#endif

TEST_F(NibLoaderTests, aRefreshRunsSetUpAgainWhileTheViewLivesAndNothingAfter) {
    auto model = std::make_shared<TestViewModel>();
    auto view = loadFromNib<TestView>(model);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(model->onRefresh);

    model->title = QStringLiteral("Changed");
    model->onRefresh();
    EXPECT_EQ(view->setupCount, 2);
    EXPECT_EQ(view->titleLabel->text(), QStringLiteral("Changed"));

    view.reset();
    model->onRefresh();  // the view has gone: nothing happens
    std::atomic<bool> fromWorker = false;
    platform::DispatchQueue::global()->async([&] {
        model->onRefresh();
        fromWorker = true;
    });
    ASSERT_TRUE(runUntil([&] { return fromWorker.load(); }));
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace quarnel::uitest
