/*
 * Runs the screen harness on a loaded view, on a screen with planted faults and on a gallery of
 * the kit's buttons. The tests build their widgets and hand them to ScreenHarness, which answers
 * problems, a Tab order or rendered images to hold against expectations. Tests that show a window
 * wait until it is exposed before they go on. The gallery serves both the pointer test and the
 * comparison with the golden pictures, so a change to its buttons can break both.
 */
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "ScreenHarness.h"
#include "TestViews.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

// The kit's buttons in every look, laid out at fixed sizes.
class ControlsGallery : public QWidget {
public:
    ControlsGallery() {
        setObjectName(QStringLiteral("controlsGallery"));
        auto* layout = new QGridLayout(this);
        using Preset = void (HoverButton::*)();
        // Pointers to member functions, so that one loop can apply a look and name the button
        // after it: "primary" gives the object name primaryButton and the text primary. The order
        // also sets the rows and, as Qt chains focus in the order of creation, the Tab order a
        // test below expects.
        const std::pair<const char*, Preset> presets[] = {
            {"primary", &HoverButton::applyPrimaryStyle},     {"secondary", &HoverButton::applySecondaryStyle},
            {"tertiary", &HoverButton::applyTertiaryStyle},   {"danger", &HoverButton::applyDangerStyle},
            {"link", &HoverButton::applyLinkStyle},
        };
        int row = 0;
        for (const auto& [name, preset] : presets) {
            auto* button = new HoverButton(this);
            button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Button"));
            (button->*preset)();
            button->setText(QString::fromLatin1(name));
            layout->addWidget(button, row++, 0);
        }
        back = new HoverButton(this);
        back->setObjectName(QStringLiteral("backButton"));
        back->setupBackButton();
        layout->addWidget(back, row++, 0);
        icon = new HoverButton(this);
        icon->setObjectName(QStringLiteral("iconButton"));
        // The button shows a picture and no text that could serve as its accessible name, so it is
        // given one.
        icon->setAccessibleName(QStringLiteral("Device health"));
        icon->applyIconStyle();
        icon->setIcon(Palette::diamondWarningIcon().icon());
        icon->setIconSize({24, 24});
        icon->setImageHorizontalPadding(6);
        icon->setImageVerticalPadding(6);
        icon->setBadgeHidden(false);
        // The picture's 24 points and the padding of 6 on either side: 24 + 6 + 6 = 36.
        icon->setFixedWidth(36);
        icon->setVerticalPadding(12);
        layout->addWidget(icon, row++, 0, Qt::AlignHCenter);
        // Being disabled, it is left out of the Tab order, which ends at iconButton. It also gives
        // the pointer test a place to move to when it leaves the primary button.
        disabled = new HoverButton(this);
        disabled->setObjectName(QStringLiteral("disabledButton"));
        disabled->applyPrimaryStyle();
        disabled->setText(QStringLiteral("disabled"));
        disabled->setEnabled(false);
        layout->addWidget(disabled, row++, 0);
        // The golden pictures have this size. differingPixels answers 1 when sizes differ, so
        // another size here needs new pictures.
        setFixedSize(260, 420);
    }

    HoverButton* back;
    HoverButton* icon;
    HoverButton* disabled;
};

TEST(ScreenTests, aLoadedScreenIsSoundAndSavedInBothSchemes) {
    auto view = loadFromNib<TestView>(std::make_shared<TestViewModel>());
    ASSERT_NE(view, nullptr);
    view->resize(480, 320);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto problems = ScreenHarness::structuralProblems(*view, {QStringLiteral("back")});
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(ScreenHarness::tabOrder(*view), QStringList{QStringLiteral("confirmButton")});
    const auto images = ScreenHarness::saveScreenshots(*view, QStringLiteral("TestView"));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NE(images[0], images[1]);  // the dark scheme draws differently
}

TEST(ScreenTests, theHarnessFindsKeysNamelessControlsAndClippedText) {
    QWidget screen;
    auto* key = new QLabel(QStringLiteral("notTranslatedKey"), &screen);
    key->setObjectName(QStringLiteral("keyLabel"));
    key->resize(400, 30);
    auto* nameless = new HoverButton(&screen);
    nameless->setText(QStringLiteral("Go"));
    nameless->resize(100, 40);
    auto* clipped = new QLabel(QStringLiteral("A text far too long for its label"), &screen);
    clipped->setObjectName(QStringLiteral("clippedLabel"));
    // 33 characters in 40 points leave little more than one point for each.
    clipped->resize(40, 30);
    const auto problems = ScreenHarness::structuralProblems(screen, {QStringLiteral("notTranslatedKey")});
    // Looks for a part of a line, so further problems in the list do not fail the test.
    const auto has = [&](const std::string& fragment) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const std::string& problem) { return problem.find(fragment) != std::string::npos; });
    };
    EXPECT_TRUE(has("no text for key notTranslatedKey"));
    EXPECT_TRUE(has("keyLabel: shows its key"));
    EXPECT_TRUE(has("HoverButton: no object name"));
    EXPECT_TRUE(has("clippedLabel: text clipped"));
}

TEST(ScreenTests, pointerEventsFromTheWindowSystemHoverAndClickAButton) {
    ControlsGallery gallery;
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    auto* primary = gallery.findChild<HoverButton*>(QStringLiteral("primaryButton"));
    ASSERT_NE(primary, nullptr);
    QSignalSpy clicks(primary, &QPushButton::clicked);
    std::vector<bool> hovers;
    primary->onHover = [&](bool hovered) { hovers.push_back(hovered); };

    QTest::mouseMove(primary);
    // The hover follows from window system events, so the test waits for it instead of reading it
    // at once.
    ASSERT_TRUE(runUntil([&] { return primary->isHovered(); }));
    QTest::mousePress(primary, Qt::LeftButton);
    // Compares addresses: the cell has to point at the palette's own pressed colour, and an equal
    // copy would not do.
    EXPECT_EQ(primary->cell().backgroundColor, &Palette::primaryButtonPressedBackgroundColor());
    QTest::mouseRelease(primary, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    QTest::mouseMove(gallery.disabled);
    ASSERT_TRUE(runUntil([&] { return !primary->isHovered(); }));
    // One entry and one leave: the press and release in between reported no further hover.
    EXPECT_EQ(hovers, (std::vector{true, false}));
    EXPECT_EQ(ScreenHarness::tabOrder(gallery),
              (QStringList{"primaryButton", "secondaryButton", "tertiaryButton", "dangerButton", "linkButton",
                           "backButton", "iconButton"}));
    ScreenHarness::saveScreenshots(gallery, QStringLiteral("ControlsGallery"));
}

// The kit's own controls against reviewed pictures (offscreen platform, pinned font). Run with
// QUARNEL_UPDATE_GOLDEN_IMAGES=1 to write new ones after a deliberate change of looks.
TEST(ScreenTests, theControlsLookAsReviewedInBothSchemes) {
    // Stops the test on another platform before it could compare, or overwrite, the golden
    // pictures.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ControlsGallery gallery;
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    const auto images = ScreenHarness::saveScreenshots(gallery, QStringLiteral("ControlsGallery"));
    // In the order of the images, light before dark, since the loop pairs them by index.
    const QString names[] = {QStringLiteral("controls-light.png"), QStringLiteral("controls-dark.png")};
    for (std::size_t index = 0; index < images.size(); ++index) {
        const auto golden =
            QString::fromStdString(testsupport::testDataPath("golden").string()) + QLatin1Char('/') + names[index];
        // Any value counts as set, even 0. The new file is read back below, so the comparison then
        // also shows that it can be loaded.
        if (qEnvironmentVariableIsSet("QUARNEL_UPDATE_GOLDEN_IMAGES")) {
            ASSERT_TRUE(images[index].save(golden));
        }
        const QImage expected(golden);
        ASSERT_FALSE(expected.isNull()) << golden.toStdString();
        // At 260 by 420 the gallery has 109200 pixels, so up to 546 of them may be off by more
        // than 24 in some channel.
        EXPECT_LE(ScreenHarness::differingPixels(images[index], expected, 24), 0.005) << names[index].toStdString();
    }
}

}  // namespace
}  // namespace quarnel::uitest
