/*
 * Checks the notice for a blocked page, from its text helpers up to the whole view. Hosts and
 * dates are compared with what Node and Python answer for the same input, so those tests start
 * child processes. The model tests move two manual clocks as one, because the model reads the time
 * from one while its single refresh comes due on the other. A fake main window records the pops
 * that closing asks for, and the final test lays out the view for several origins and saves its
 * pictures.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/PageBlocked/PageBlockedView.h"
#include "Authenticator/View/PageBlocked/PageBlockedViewModel.h"
#include "Authenticator/View/PageBlocked/RelativeTimeText.h"
#include "Authenticator/View/Styles/ButtonStyles.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "MainWindowFakes.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel {
namespace {

using testsupport::ManualClock;

using uitest::FakeMainWindow;

// Runs a peer program and reads the JSON it prints.
nlohmann::json peerAnswer(std::vector<std::string> command) {
    // A failed command is reported with its output but does not end the helper, since gtest's
    // ASSERT macros cannot be used in a function that returns a value. Output that is not JSON
    // then makes parse throw, which fails the test too.
    const auto result = testsupport::runCommand(std::move(command));
    EXPECT_TRUE(result.succeeded()) << result.output;
    return nlohmann::json::parse(result.output);
}

std::string node() {
    return testsupport::findProgram("node").value_or("/usr/bin/node").string();
}

TEST(PageBlockedTests, theHostIsTheOnePeersFindElseTheOriginUnchanged) {
    const std::vector<std::string> origins = {"https://a.example:8443", "", "word", "null", "http://[::1]:8080",
                                              "HTTPS://User:pw@Sub.A.Example/path?q", "<b>x</b>"};
    // The origins are passed as arguments, not pasted into the script, so markup and quotes need
    // no escaping. With -e Node leaves the script out of process.argv, so slice(1) begins at the
    // first origin. A URL that does not parse becomes null instead of ending the run.
    std::vector<std::string> nodeCommand = {
        node(), "-e",
        "console.log(JSON.stringify(process.argv.slice(1).map(s => { try { return new URL(s).hostname || null }"
        " catch { return null } })))"};
    // Python puts -c in sys.argv[0], so the origins start at index 1 here as well.
    std::vector<std::string> pythonCommand = {
        VELK_PYTHON, "-c",
        "import json, sys\nfrom urllib.parse import urlsplit\n"
        "print(json.dumps([urlsplit(s).hostname or None for s in sys.argv[1:]]))"};
    nodeCommand.insert(nodeCommand.end(), origins.begin(), origins.end());
    pythonCommand.insert(pythonCommand.end(), origins.begin(), origins.end());
    const auto nodeHosts = peerAnswer(nodeCommand);
    const auto pythonHosts = peerAnswer(pythonCommand);
    // The sizes are asserted because the loop indexes both arrays, and reading a const JSON array
    // past its end is undefined behaviour, not an exception.
    ASSERT_EQ(nodeHosts.size(), origins.size());
    ASSERT_EQ(pythonHosts.size(), origins.size());
    for (std::size_t index = 0; index < origins.size(); ++index) {
        const auto& origin = origins[index];
        const auto shown = PageBlockedViewModel::hostOf(QString::fromStdString(origin)).toStdString();
        // No host: the origin as it came. The WHATWG parser keeps an IPv6 host's brackets; the host is the address.
        auto nodeHost = nodeHosts[index].is_null() ? origin : nodeHosts[index].get<std::string>();
        // For [::1] the size is 5, so substr(1, 3) leaves ::1, the form Python gives.
        if (nodeHost.size() > 2 && nodeHost.front() == '[') nodeHost = nodeHost.substr(1, nodeHost.size() - 2);
        const auto pythonHost = pythonHosts[index].is_null() ? origin : pythonHosts[index].get<std::string>();
        EXPECT_EQ(shown, pythonHost) << origin;
        EXPECT_EQ(shown, nodeHost) << origin;
    }
}

TEST(PageBlockedTests, underAMinuteIsJustNowAndLaterTheDate) {
    const platform::Date date(1709647620);  // 2024-03-05 14:07 UTC
    struct Case {
        double elapsed;
        bool justNow;
    };
    // The limit is exclusive: 59.9 s is still just now and 60 s is already the date. At -30 the
    // clock stands before the event, and that counts as just now too.
    for (const auto& [elapsed, justNow] : {Case{-30, true}, Case{0, true}, Case{59.9, true}, Case{60, false},
                                           Case{3600, false}}) {
        const ManualClock clock(date.addingTimeInterval(elapsed));
        const auto text = relativeTimeText(date, clock);
        EXPECT_EQ(text, justNow ? localized("justNow") : dayMonthTimeText(date)) << elapsed;
    }
    // Had the catalogue handed back the id as the text, the loop above would still pass; this
    // makes sure there is a real text.
    EXPECT_NE(localized("justNow"), QStringLiteral("justNow"));
}

TEST(PageBlockedTests, datesAreWrittenAsTheLocaleWritesThem) {
    const platform::Date date(1709647620);  // 2024-03-05 14:07 UTC, 15:07 in Berlin
    // dayMonthTimeText is given no zone, so the process's zone is set to the one the script names.
    // Both sides then write 15:07.
    const testsupport::ScopedTimeZone zone("Europe/Berlin");
    for (const std::string locale : {"en-US", "en-GB", "de-DE", "ja-JP"}) {
        const auto parts = peerAnswer(
            {node(), "-e",
             "const [locale, millis] = process.argv.slice(1); const format = new Intl.DateTimeFormat(locale, "
             "{day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit', timeZone: 'Europe/Berlin'});"
             "console.log(JSON.stringify({hourCycle: format.resolvedOptions().hourCycle, parts: "
             "format.formatToParts(new Date(Number(millis))).filter(p => p.type !== 'literal')}))",
             locale, std::to_string(static_cast<long long>(date.timeIntervalSince1970() * 1000))});
        // Turns en-US into en_US.UTF-8. Writing to index 2 works because each tag in the list has
        // a two-letter language; a three-letter one would be damaged.
        auto posixLocale = locale;
        posixLocale[2] = '_';
        const testsupport::ScopedEnvironment all("LC_ALL", posixLocale + ".UTF-8");
        const auto ours = dayMonthTimeText(date).toStdString();
        // Every field Node writes, in Node's order: day, month, hour (in the locale's clock), minutes, period.
        // Node pads the hour to the skeleton's two digits; the locale's own pattern decides the width here.
        std::size_t from = 0;
        // The search starts after the previous match, so a field that stands out of order counts
        // as missing. For en-US Node's hour 03 is cut to 3, which is found in 3:07 as well as in
        // 03:07.
        for (const auto& part : parts["parts"]) {
            auto value = part["value"].get<std::string>();
            if (part["type"] == "hour") value = std::to_string(std::stoi(value));
            const auto at = ours.find(value, from);
            EXPECT_NE(at, std::string::npos) << locale << ": " << part.dump() << " in order in " << ours;
            if (at != std::string::npos) from = at + value.size();
        }
        const bool twelveHour = parts["hourCycle"] == "h12" || parts["hourCycle"] == "h11";
        // Only the hour can produce 15, as the day is 5 and the minute 7, so it must appear
        // exactly when the locale uses a 24-hour clock.
        EXPECT_EQ(ours.find("15") != std::string::npos, !twelveHour) << locale << ": " << ours;
    }
}

TEST(PageBlockedTests, theLocaleComesFromLcAllThenLcTimeThenLang) {
    struct Case {
        std::optional<std::string> all, time, lang;
        std::string expected;
    };
    // The first row sets all three variables and LC_ALL wins. ja_JP.UTF-8@calendar loses both its
    // encoding and its modifier, and C.UTF-8 gives the same en_US_POSIX as having no variable at
    // all.
    const Case cases[] = {
        {"de_DE.UTF-8", "ja_JP.UTF-8", "en_GB.UTF-8", "de_DE"},
        {"", "ja_JP.UTF-8@calendar", "en_GB.UTF-8", "ja_JP"},
        {std::nullopt, std::nullopt, "en_GB", "en_GB"},
        {std::nullopt, std::nullopt, "C.UTF-8", "en_US_POSIX"},
        {std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX"},
    };
    for (const auto& [all, time, lang, expected] : cases) {
        // All three variables are held in each row, even those the answer should ignore, so the
        // settings of the machine running the tests cannot decide the result.
        const testsupport::ScopedEnvironment allVariable("LC_ALL", all);
        const testsupport::ScopedEnvironment timeVariable("LC_TIME", time);
        const testsupport::ScopedEnvironment langVariable("LANG", lang);
        EXPECT_EQ(timeLocaleName(), expected);
    }
}

// clock_ says what time it is and dispatchClock_ decides when delayed work is due. Tests move them
// only through advance(), since moving one alone would let a refresh run at a time that does not
// match its delay.
class PageBlockedModelTest : public ::testing::Test {
protected:
    testsupport::ScopedManualDispatchClock dispatchClock_;
    ManualClock clock_{platform::Date(1709647620)};
    std::shared_ptr<FakeMainWindow> window_ = std::make_shared<FakeMainWindow>();

    void advance(double seconds) {
        // The time of day moves first, so that a refresh coming due in the next step already reads
        // the new time.
        clock_.advance(seconds);
        dispatchClock_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        // Work that came due runs on the main queue.
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
};

TEST_F(PageBlockedModelTest, theNoticeSaysJustNowThenTheDateAfterItsOneRefresh) {
    const auto model = PageBlockedViewModel::make(QStringLiteral("https://a.example:8443"), clock_.now(), window_, clock_);
    // The spy is attached before time moves, so that no refresh goes uncounted.
    QSignalSpy refreshes(model.get(), &PageBlockedViewModel::occurredChanged);
    EXPECT_EQ(model->host(), QStringLiteral("a.example"));
    EXPECT_EQ(model->occurred(), localized("justNow"));

    advance(62.9);
    EXPECT_EQ(model->occurred(), localized("justNow")) << "a minute has passed, but the notice looks only at 63 s";
    // 62.9 + 0.1 = 63 s, when the refresh is due. By then the age is past the 60 s limit, so the
    // text turns into the date.
    advance(0.1);
    ASSERT_TRUE(uitest::runUntil([&] { return refreshes.count() == 1; }));
    EXPECT_EQ(model->occurred(), dayMonthTimeText(model->date()));

    // An hour later the count is still 1: the date no longer depends on the clock, so there is
    // nothing left to refresh.
    advance(3600);
    EXPECT_EQ(refreshes.count(), 1) << "one refresh only";
}

TEST_F(PageBlockedModelTest, aModelMadeWhereTheSignInFailedLivesOnTheMainThread) {
    std::shared_ptr<PageBlockedViewModel> model;
    std::atomic<bool> made{false};
    platform::DispatchQueue::global()->async([&] {
        model = PageBlockedViewModel::make(QStringLiteral("https://a.example"), clock_.now(), window_, clock_);
        // Set after the model is stored. The main thread reads the model only once it has seen
        // this flag, so the two threads never touch the pointer at the same time.
        made = true;
    });
    ASSERT_TRUE(uitest::runUntil([&] { return made.load(); }));
    // A QObject normally belongs to the thread that created it, so make() has to see to it that
    // this one lives on the main thread although a worker called it.
    EXPECT_EQ(model->thread(), QCoreApplication::instance()->thread());
    QSignalSpy refreshes(model.get(), &PageBlockedViewModel::occurredChanged);
    advance(63);
    EXPECT_TRUE(uitest::runUntil([&] { return refreshes.count() == 1; }));
}

TEST_F(PageBlockedModelTest, aNoticeClosedBeforeItsRefreshIsLeftAlone) {
    auto model = PageBlockedViewModel::make(QString(), clock_.now(), window_, clock_);
    EXPECT_EQ(model->host(), QString());
    // Watches the model without owning it. After model.reset() below the test holds no strong
    // reference, so the view decides how long the model lives.
    const std::weak_ptr<PageBlockedViewModel> watched = model;
    {
        PageBlockedView view(model);
        model.reset();
        auto* close = view.findChild<StyledButton*>(QStringLiteral("CloseButton"));
        ASSERT_NE(close, nullptr);
        close->click();
    }
    EXPECT_EQ(window_->contentView.pops, std::vector{false}) << "Close pops once, without animation";
    EXPECT_TRUE(watched.expired()) << "the pending refresh does not keep the model alive";
    // The refresh comes due after its model has gone and must find nothing to act on; the test
    // passes by getting through this call.
    advance(63);
}

TEST_F(PageBlockedModelTest, closeWithoutAWindowOrItsContentDoesNothing) {
    // There is nothing to inspect without a window, so this passes by not crashing. The temporary
    // shared pointer keeps the model alive until close() has returned.
    PageBlockedViewModel::make(QStringLiteral("word"), clock_.now(), nullptr, clock_)->close();
    const auto empty = std::make_shared<FakeMainWindow>(false);
    PageBlockedViewModel::make(QStringLiteral("word"), clock_.now(), empty, clock_)->close();
    EXPECT_TRUE(empty->contentView.pops.empty());
}

TEST_F(PageBlockedModelTest, theNoticeIsSoundInBothSchemesAndShowsTheHostAsPlainText) {
    struct Case {
        QString origin;
        QString name;
    };
    const QString label(60, QLatin1Char('a'));  // the longest labels a host may have are 63 characters
    // arg() replaces each %1 in one call, so the label appears three times and the host has 8 +
    // 182 + 8 = 198 characters, far more than fits on one line of the notice.
    const auto longHost = QStringLiteral("sign-in.%1.%1.%1.example").arg(label);
    for (const auto& [origin, name] : {Case{QStringLiteral("https://a.example:8443"), QStringLiteral("PageBlockedView")},
                                       Case{QStringLiteral("https://") + longHost + QStringLiteral("/login"),
                                            QStringLiteral("PageBlockedView-longHost")},
                                       Case{QStringLiteral("<b>x</b>"), QStringLiteral("PageBlockedView-markup")}}) {
        PageBlockedView view(PageBlockedViewModel::make(origin, clock_.now(), window_, clock_));
        view.resize(uitest::ScreenHarness::kMainWindowSize);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* host = view.findChild<QLabel*>(QStringLiteral("HostText"));
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->text(), PageBlockedViewModel::hostOf(origin));
        // The check above compares the label with hostOf, so it would miss a host that hostOf
        // itself had cut; this one compares with the text built here.
        if (origin.contains(longHost)) {
            EXPECT_EQ(host->text(), longHost);
        }
        EXPECT_EQ(host->textFormat(), Qt::PlainText);
        // The ids of the notice's fixed texts. justNow is among them because the clock does not
        // move in this test, so the notice has not reached its date yet.
        const auto problems = uitest::ScreenHarness::structuralProblems(
            view, {QStringLiteral("suspiciousPageBlocked"),
                   QStringLiteral("quarnelBlockedTheVerificationAttemptBecauseThePageMightBeTryingToStealYourInformation"),
                   QStringLiteral("forYourSecurityLetYourAdministratorKnowAboutThePageAndDoNotTryToSignInToTheSuspiciousPage"),
                   QStringLiteral("close"), QStringLiteral("justNow")});
        EXPECT_TRUE(problems.empty()) << name.toStdString() << ": " << problems.front();
        // The whole host is on the screen: wrapped within the notice's width, never cut.
        EXPECT_LE(host->mapTo(&view, QPoint(host->width(), 0)).x(), view.width()) << name.toStdString();
        // Close is the only stop for the keyboard, so the host label must not take focus.
        EXPECT_EQ(uitest::ScreenHarness::tabOrder(view), QStringList{QStringLiteral("CloseButton")});
        const auto images = uitest::ScreenHarness::saveScreenshots(view, name);
        // Asserted before indexing. One picture is expected for each scheme, and two equal ones
        // would mean that the view ignored the change of scheme.
        ASSERT_EQ(images.size(), 2u);
        EXPECT_NE(images[0], images[1]);
    }
}

}  // namespace
}  // namespace quarnel
