#include "FocusChecks.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <algorithm>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/Palette.h"
#include "ScreenHarness.h"

namespace quarnel::uitest {

namespace {

// WCAG's least change of contrast for a focus indicator.
constexpr double kIndicatorContrast = 3.0;
// How far outside a control the frame that holds it (a text view's bordered scroll view) draws its indicator.
constexpr int kFrameAround = 4;

std::string nameOf(const QWidget& widget) {
    const auto name = widget.objectName().toStdString();
    return name.empty() ? std::string(widget.metaObject()->className()) : name;
}

bool takesTabFocus(const QWidget& screen, const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) && widget.isEnabled() && widget.isVisibleTo(&screen) &&
           !widget.size().isEmpty();
}

bool isMeaningfulImage(const QWidget& screen, const QWidget& widget) {
    const auto* label = qobject_cast<const QLabel*>(&widget);
    return label && label->isVisibleTo(&screen) && !label->pixmap().isNull() && !isDecorative(*label);
}

// Pixels of the control's area (on the screen's image) that changed by at least the indicator's contrast.
int changedPixels(const QImage& before, const QImage& after, const QRect& area) {
    int changed = 0;
    const auto clipped = area.intersected(before.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor a(before.pixel(x, y) | 0xFF000000u);
            const QColor b(after.pixel(x, y) | 0xFF000000u);
            if (contrastRatio(a, b) >= kIndicatorContrast) ++changed;
        }
    }
    return changed;
}

std::vector<std::string> indicatorProblems(QWidget& screen, QWidget& control) {
    std::vector<std::string> problems;
    const auto visible = control.visibleRegion().boundingRect();
    if (visible.isEmpty()) return problems;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const int scale : {1, 2}) {
            control.clearFocus();
            const auto before = ScreenHarness::render(screen, scheme, scale);
            control.setFocus(Qt::TabFocusReason);
            const auto after = ScreenHarness::render(screen, scheme, scale);
            control.clearFocus();
            // The indicator may lie on the control or around it, drawn by the frame that holds it.
            const auto around = QRect(control.mapTo(&screen, visible.topLeft()), visible.size())
                                    .adjusted(-kFrameAround, -kFrameAround, kFrameAround, kFrameAround)
                                    .intersected(screen.rect());
            const QRect onScreen(around.topLeft() * scale, around.size() * scale);
            // A line one point wide along the shorter sides, at the least.
            const int needed = 2 * std::min(visible.width(), visible.height()) * scale * scale;
            const int changed = changedPixels(before, after, onScreen);
            if (changed < needed) {
                problems.push_back(nameOf(control) + ": no focus indicator (" + std::to_string(changed) + " of " +
                                   std::to_string(needed) + " pixels change by 3:1) in the " +
                                   (scheme == ColorScheme::light ? "light" : "dark") + " scheme at scale " +
                                   std::to_string(scale));
            }
        }
    }
    return problems;
}

bool hasAccessibleName(QWidget& widget) {
    auto* accessible = QAccessible::queryAccessibleInterface(&widget);
    return accessible && !accessible->text(QAccessible::Name).trimmed().isEmpty();
}

}  // namespace

std::vector<std::string> focusAndNameProblems(QWidget& screen) {
    std::vector<std::string> problems;
    QPointer<QWidget> focused = QApplication::focusWidget();
    // A control shows the focus only in the active window, as the user sees it.
    QApplication::setActiveWindow(screen.window());
    for (auto* widget : screen.findChildren<QWidget*>()) {
        const bool control = takesTabFocus(screen, *widget);
        if (control) {
            for (auto&& problem : indicatorProblems(screen, *widget)) problems.push_back(std::move(problem));
        }
        if ((control || isMeaningfulImage(screen, *widget)) && !hasAccessibleName(*widget)) {
            problems.push_back(nameOf(*widget) + ": no accessible name");
        }
    }
    if (focused) focused->setFocus(Qt::OtherFocusReason);
    return problems;
}

}  // namespace quarnel::uitest
