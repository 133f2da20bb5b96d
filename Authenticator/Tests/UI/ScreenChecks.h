#pragma once

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "ScreenHarness.h"

namespace quarnel::uitest {

// Shows a screen at the main window's size, checks it as every screen is checked and saves its screenshots.
inline void checkScreen(QWidget& view, const QString& name, const QStringList& keys) {
    view.resize(ScreenHarness::kMainWindowSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto problems = ScreenHarness::structuralProblems(view, keys);
    EXPECT_TRUE(problems.empty()) << name.toStdString() << ": " << problems.front();
    ScreenHarness::saveScreenshots(view, name);
}

}  // namespace quarnel::uitest
