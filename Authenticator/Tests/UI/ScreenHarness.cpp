/*
 * Examines a live Qt widget tree and returns its faults as readable strings, an empty list meaning
 * none were found. structuralProblems is the main entry: it checks the texts and names of the
 * visible controls itself, then appends the results of the fit, sharpness, contrast, focus and
 * readability checks. The contrast check measures pixels of images made by render, which forces a
 * colour scheme on the screen and releases it afterwards. The screen should be shown first,
 * because Qt reports an empty visible region for a widget that is not. Screenshots, tab order and
 * image comparison are separate services.
 */
#include "ScreenHarness.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/Texts.h"
#include "FocusChecks.h"
#include "ScreenReadability.h"

namespace quarnel::uitest {

namespace {

// Check boxes and radio buttons count through QAbstractButton. A label counts only when it has
// text, so one that shows just an image is left out of the name and contrast checks.
bool isControl(const QWidget& widget) {
    if (qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QLineEdit*>(&widget)) return true;
    const auto* label = qobject_cast<const QLabel*>(&widget);
    return label && !label->text().isEmpty();
}

QString shownText(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) return field->text();
    return {};
}

// The width the control's text needs, and the width it has for it.
std::pair<int, int> textFit(const QWidget& widget) {
    const QFontMetrics metrics(widget.font());
    // Both values are widths here. A button 100 wide with a padding of 8 has 84 left for its text.
    // Other kinds of button fall through to the pair of zeros, which the caller reads as fitting.
    if (const auto* button = qobject_cast<const HoverButton*>(&widget)) {
        const auto needed = metrics.horizontalAdvance(button->text());
        const auto imagePadding = 2 * qRound(button->imageHorizontalPadding());
        return {needed, button->width() - imagePadding};
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // A wrapped label can grow only downwards, so this pair holds heights, not widths: the
        // height the text needs at the present width, and the height there is.
        if (label->wordWrap()) return {label->heightForWidth(label->contentsRect().width()), label->contentsRect().height()};
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        // Measuring rich text as a plain string would count its tags as characters, so such labels
        // are not measured.
        if (rich) return {0, 0};
        return {metrics.horizontalAdvance(label->text()), label->contentsRect().width()};
    }
    return {0, 0};
}

std::string describe(const QWidget& widget) {
    const auto name = widget.objectName().toStdString();
    return name.empty() ? std::string(widget.metaObject()->className()) : name;
}

// Content of a scroll area moves under its viewport: it may lie outside the screen and its parent.
bool scrolls(const QWidget& widget, const QWidget& screen) {
    // The walk starts at the parent, so a viewport itself is still checked for fit and only what
    // lies inside it is exempt.
    for (auto* current = widget.parentWidget(); current && current != &screen; current = current->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(current->parentWidget());
        if (area && area->viewport() == current) return true;
    }
    return false;
}

std::vector<std::string> fitProblems(QWidget& screen) {
    std::vector<std::string> problems;
    for (auto* widget : screen.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&screen) || widget->size().isEmpty() || scrolls(*widget, screen)) continue;
        const QRect onScreen(widget->mapTo(&screen, QPoint(0, 0)), widget->size());
        if (!screen.rect().contains(onScreen)) {
            // QRect::right() is the last column inside the rectangle, so one is added to report
            // the edge: a widget at 10 that is 100 wide has right() 109 and ends at 110.
            problems.push_back(describe(*widget) + ": reaches outside the screen (" + std::to_string(onScreen.right() + 1) +
                               "," + std::to_string(onScreen.bottom() + 1) + " in " + std::to_string(screen.width()) +
                               "x" + std::to_string(screen.height()) + ")");
        } else if (!widget->parentWidget()->rect().contains(widget->geometry())) {
            problems.push_back(describe(*widget) + ": clipped by its parent " + describe(*widget->parentWidget()));
        }
    }
    return problems;
}

// Where a control shows itself: the indicator of a check box or radio button (its text is checked with the
// palette's text colours), a label's contents, the whole control otherwise.
QRect markArea(const QWidget& control) {
    if (const auto* label = qobject_cast<const QLabel*>(&control)) return label->contentsRect();
    const bool check = qobject_cast<const QCheckBox*>(&control);
    if (!check && !qobject_cast<const QRadioButton*>(&control)) return control.rect();
    QStyleOptionButton option;
    option.initFrom(&control);
    // The style may use the text when it lays out the button, and initFrom fills in only what
    // widgets have in common. The cast holds because only check boxes and radio buttons get this
    // far.
    option.text = static_cast<const QAbstractButton&>(control).text();
    return control.style()->subElementRect(check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                           &option, &control);
}

// The contrast of the area's most distinct pixel against its most common one (its background).
double areaContrast(const QImage& image, const QRect& area) {
    std::unordered_map<QRgb, int> counts;
    const auto clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        // Forcing the alpha to opaque makes pixels that differ only in transparency count as one
        // colour.
        for (int x = clipped.left(); x <= clipped.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    // No pixel to judge gives 21, the top of the WCAG scale, so the caller reports nothing. An
    // area of a single colour gives 1, the bottom of it: a control that cannot be seen at all.
    if (counts.empty()) return 21;
    const auto background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    double best = 1;
    for (const auto& [colour, count] : counts) {
        best = std::max(best, contrastRatio(QColor(colour), QColor(background)));
    }
    return best;
}

// An image a label shows is drawn at its own pixels: one made for fewer device pixels than the screen has is
// enlarged and blurred (at a scale of 2, an image made at 1).
std::vector<std::string> sharpnessProblems(QWidget& screen) {
    std::vector<std::string> problems;
    for (auto* label : screen.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&screen)) continue;
        const auto pixmap = label->pixmap();
        // A pixmap made for more device pixels than the label has is accepted, as it is only
        // scaled down. A null pixmap means the label shows no image.
        if (pixmap.isNull() || pixmap.devicePixelRatio() >= label->devicePixelRatioF()) continue;
        problems.push_back(describe(*label) + ": image made at scale " + QString::number(pixmap.devicePixelRatio()).toStdString() +
                           ", shown at " + QString::number(label->devicePixelRatioF()).toStdString());
    }
    return problems;
}

std::vector<std::string> contrastProblems(QWidget& screen) {
    std::vector<std::string> problems;
    auto widgets = screen.findChildren<QWidget*>();
    widgets.prepend(&screen);
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const int scale : {1, 2}) {
            // Each scheme is rendered at two scales, so one faint control can be reported up to
            // four times, each time with its scheme and scale.
            const auto image = ScreenHarness::render(screen, scheme, scale);
            for (auto* widget : widgets) {
                // A disabled control needs no contrast (WCAG exempts inactive components).
                if (!isControl(*widget) || !widget->isEnabled() || !widget->isVisibleTo(&screen) ||
                    widget->size().isEmpty()) {
                    continue;
                }
                // What a scroll area or a sibling hides is not on the screen.
                const auto area = markArea(*widget).intersected(widget->visibleRegion().boundingRect());
                if (area.isEmpty()) continue;
                // The widget's area is in logical units and the image in its own pixels, so
                // position and size are both multiplied: at scale 2, an area at 10 that is 20 wide
                // becomes 40 pixels starting at 20.
                const QRect onScreen(widget->mapTo(&screen, area.topLeft()) * scale, area.size() * scale);
                const auto ratio = areaContrast(image, onScreen);
                if (ratio < ScreenHarness::kMinimumContrast) {
                    problems.push_back(describe(*widget) + ": contrast " + QString::number(ratio, 'f', 2).toStdString() +
                                       ":1 in the " + (scheme == ColorScheme::light ? "light" : "dark") +
                                       " scheme at scale " + std::to_string(scale));
                }
            }
        }
    }
    return problems;
}

}  // namespace

// Draws the screen at any scale, whatever the display has: 400x300 at scale 2 gives an 800x600
// image. On return no scheme is forced any more, so a caller that had forced one must do so again.
QImage ScreenHarness::render(QWidget& screen, ColorScheme scheme, int scale) {
    AppearanceManager::forceScheme(&screen, scheme);
    QImage image(screen.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, so it is cleared before the widget paints over it.
    image.fill(Qt::transparent);
    screen.render(&image);
    AppearanceManager::forceScheme(&screen, std::nullopt);
    return image;
}

QString ScreenHarness::screenshotDirectory() {
    // A run at a scale factor (QT_SCALE_FACTOR=2) keeps its own folder: its screens are grabbed at that scale.
    const auto scale = qGuiApp->devicePixelRatio();
    // A ratio of 1 adds nothing, 2 adds "-scale2" and 1.5 adds "-scale1.5".
    const auto suffix = scale == 1 ? QString() : QStringLiteral("-scale") + QString::number(scale);
    return QStringLiteral(VELK_BINARY_DIR "/ui-screenshots/") + QGuiApplication::platformName() + suffix;
}

// Writes two files for each scheme, one rendered at scale 2 and one grabbed at the screen's own
// scale. Only the grabbed images are returned, the light one first.
std::vector<QImage> ScreenHarness::saveScreenshots(QWidget& screen, const QString& name) {
    QDir().mkpath(screenshotDirectory());
    std::vector<QImage> images;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const auto path = screenshotDirectory() + QLatin1Char('/') + name +
                          (scheme == ColorScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark"));
        render(screen, scheme, 2).save(path + QStringLiteral("@2x.png"));
        // render has just released the scheme it forced, so it must be forced again before the
        // grab.
        AppearanceManager::forceScheme(&screen, scheme);
        auto image = screen.grab().toImage();
        image.save(path + QStringLiteral(".png"));
        images.push_back(std::move(image));
    }
    AppearanceManager::forceScheme(&screen, std::nullopt);
    return images;
}

std::vector<std::string> ScreenHarness::structuralProblems(QWidget& screen, const QStringList& textKeys) {
    std::vector<std::string> problems;
    for (const auto& key : textKeys) {
        // A lookup that gives back the key itself is taken to mean that the key has no text.
        if (localized(key.toUtf8().constData()) == key) problems.push_back("no text for key " + key.toStdString());
    }
    auto widgets = screen.findChildren<QWidget*>();
    widgets.prepend(&screen);
    for (auto* widget : widgets) {
        // What is hidden is not on the screen (a face waiting for its turn, a tip not yet shown).
        if (!isControl(*widget) || isDecorative(*widget) || (widget != &screen && !widget->isVisibleTo(&screen))) continue;
        const auto name = widget->objectName().toStdString();
        const auto where = (name.empty() ? std::string(widget->metaObject()->className()) : name) + ": ";
        if (name.empty()) problems.push_back(where + "no object name");
        const auto text = shownText(*widget);
        // Catches a control whose text was never looked up: it matches only when the whole text
        // equals one of the keys passed in.
        if (textKeys.contains(text)) problems.push_back(where + "shows its key " + text.toStdString());
        const auto [needed, available] = textFit(*widget);
        if (needed > available) {
            problems.push_back(where + "text clipped (" + std::to_string(needed) + " > " + std::to_string(available) + ")");
        }
        auto* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).isEmpty()) problems.push_back(where + "no accessible name");
    }
    for (auto&& problem : fitProblems(screen)) problems.push_back(std::move(problem));
    for (auto&& problem : sharpnessProblems(screen)) problems.push_back(std::move(problem));
    for (auto&& problem : contrastProblems(screen)) problems.push_back(std::move(problem));
    for (auto&& problem : focusAndNameProblems(screen)) problems.push_back(std::move(problem));
    for (auto&& problem : readabilityProblems(screen)) problems.push_back(std::move(problem));
    return problems;
}

// Follows Qt's focus chain, which is a ring through the whole window, until it is back at the
// screen. Widgets outside the screen, disabled ones and those that take focus only by click are
// left out. The step limit ends the walk if the chain does not come back.
QStringList ScreenHarness::tabOrder(QWidget& screen) {
    QStringList order;
    auto* current = &screen;
    for (int step = 0; step < 1000; ++step) {
        current = current->nextInFocusChain();
        if (current == &screen) break;
        if (screen.isAncestorOf(current) && (current->focusPolicy() & Qt::TabFocus) && current->isEnabled()) {
            order.append(current->objectName());
        }
    }
    return order;
}

// Returns a share between 0 and 1: 50 differing pixels in a 100x100 image give 0.005. Images of
// different size count as wholly different.
double ScreenHarness::differingPixels(const QImage& actual, const QImage& expected, int tolerance) {
    if (actual.size() != expected.size()) return 1;
    // Both images are brought to one format with 32-bit pixels, which makes the channel values
    // comparable and lets the rows be read as QRgb below.
    const auto a = actual.convertToFormat(QImage::Format_ARGB32);
    const auto b = expected.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const auto pa = rowA[x];
            const auto pb = rowB[x];
            // One channel beyond the tolerance is enough, and a difference equal to it still
            // passes: with a tolerance of 2, a difference of 2 is ignored and 3 counts.
            if (std::abs(qRed(pa) - qRed(pb)) > tolerance || std::abs(qGreen(pa) - qGreen(pb)) > tolerance ||
                std::abs(qBlue(pa) - qBlue(pb)) > tolerance || std::abs(qAlpha(pa) - qAlpha(pb)) > tolerance) {
                ++differing;
            }
        }
    }
    return double(differing) / (qint64(a.width()) * a.height());
}

}  // namespace quarnel::uitest
