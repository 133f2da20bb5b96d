#include "ScreenHarness.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>

#include <cstdlib>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel::uitest {

namespace {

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
    if (const auto* button = qobject_cast<const HoverButton*>(&widget)) {
        const auto needed = metrics.horizontalAdvance(button->text());
        const auto imagePadding = 2 * qRound(button->imageHorizontalPadding());
        return {needed, button->width() - imagePadding};
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->wordWrap()) return {label->heightForWidth(label->contentsRect().width()), label->contentsRect().height()};
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich) return {0, 0};
        return {metrics.horizontalAdvance(label->text()), label->contentsRect().width()};
    }
    return {0, 0};
}

}  // namespace

QString ScreenHarness::screenshotDirectory() {
    return QStringLiteral(VELK_BINARY_DIR "/ui-screenshots/") + QGuiApplication::platformName();
}

std::vector<QImage> ScreenHarness::saveScreenshots(QWidget& screen, const QString& name) {
    QDir().mkpath(screenshotDirectory());
    std::vector<QImage> images;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        AppearanceManager::forceScheme(&screen, scheme);
        auto image = screen.grab().toImage();
        image.save(screenshotDirectory() + QLatin1Char('/') + name +
                   (scheme == ColorScheme::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png")));
        images.push_back(std::move(image));
    }
    AppearanceManager::forceScheme(&screen, std::nullopt);
    return images;
}

std::vector<std::string> ScreenHarness::structuralProblems(QWidget& screen, const QStringList& textKeys) {
    std::vector<std::string> problems;
    for (const auto& key : textKeys) {
        if (localized(key.toUtf8().constData()) == key) problems.push_back("no text for key " + key.toStdString());
    }
    auto widgets = screen.findChildren<QWidget*>();
    widgets.prepend(&screen);
    for (auto* widget : widgets) {
        // What is hidden is not on the screen (a face waiting for its turn, a tip not yet shown).
        if (!isControl(*widget) || (widget != &screen && !widget->isVisibleTo(&screen))) continue;
        const auto name = widget->objectName().toStdString();
        const auto where = (name.empty() ? std::string(widget->metaObject()->className()) : name) + ": ";
        if (name.empty()) problems.push_back(where + "no object name");
        const auto text = shownText(*widget);
        if (textKeys.contains(text)) problems.push_back(where + "shows its key " + text.toStdString());
        const auto [needed, available] = textFit(*widget);
        if (needed > available) {
            problems.push_back(where + "text clipped (" + std::to_string(needed) + " > " + std::to_string(available) + ")");
        }
        auto* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).isEmpty()) problems.push_back(where + "no accessible name");
    }
    return problems;
}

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

double ScreenHarness::differingPixels(const QImage& actual, const QImage& expected, int tolerance) {
    if (actual.size() != expected.size()) return 1;
    const auto a = actual.convertToFormat(QImage::Format_ARGB32);
    const auto b = expected.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const auto pa = rowA[x];
            const auto pb = rowB[x];
            if (std::abs(qRed(pa) - qRed(pb)) > tolerance || std::abs(qGreen(pa) - qGreen(pb)) > tolerance ||
                std::abs(qBlue(pa) - qBlue(pb)) > tolerance || std::abs(qAlpha(pa) - qAlpha(pb)) > tolerance) {
                ++differing;
            }
        }
    }
    return double(differing) / (qint64(a.width()) * a.height());
}

}  // namespace quarnel::uitest
