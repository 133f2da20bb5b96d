/*
 * Works out the application's colour scheme from a forced one and the desktop's, and spreads it as
 * a palette and a signal. Both setters note the scheme in force before they store the new value
 * and hand it to changeTo, which compares the two. Schemes forced on single widgets are kept apart
 * from this state, in a dynamic property that schemeFor looks for up the parent chain.
 */
#include "Authenticator/View/Kit/AppearanceManager.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace quarnel {

namespace {

constexpr const char* kForcedSchemeProperty = "quarnelForcedColorScheme";

}  // namespace

AppearanceManager& AppearanceManager::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* appearance = new AppearanceManager();
    return *appearance;
}

void AppearanceManager::setForcedScheme(std::optional<ColorScheme> scheme) {
    const auto before = applicationScheme();
    forced_ = scheme;
    changeTo(before);
}

// With light forced, a desktop change to dark is only remembered: no signal is sent, and dark
// applies once the forcing is lifted.
void AppearanceManager::setDesktopScheme(ColorScheme scheme) {
    const auto before = applicationScheme();
    desktop_ = scheme;
    changeTo(before);
}

void AppearanceManager::changeTo(ColorScheme before) {
    const auto now = applicationScheme();
    // The cast is null without a QApplication, and then no palette is set. The palette goes in
    // before the signal, so listeners already see the new one.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setPalette(paletteFor(now));
    if (now != before) emit schemeChanged(now);
}

ColorScheme AppearanceManager::schemeFor(const QWidget* widget) {
    // A null widget skips the loop and gets the application's scheme.
    for (auto* current = widget; current; current = current->parentWidget()) {
        const auto forced = current->property(kForcedSchemeProperty);
        if (forced.isValid()) return static_cast<ColorScheme>(forced.toInt());
    }
    return shared().applicationScheme();
}

void AppearanceManager::forceScheme(QWidget* widget, std::optional<ColorScheme> scheme) {
    if (scheme) {
        widget->setProperty(kForcedSchemeProperty, static_cast<int>(*scheme));
        widget->setPalette(paletteFor(*scheme));
    } else {
        // Setting an invalid QVariant removes the dynamic property, so schemeFor walks past this
        // widget again; the default palette lets it inherit its colours.
        widget->setProperty(kForcedSchemeProperty, QVariant());
        widget->setPalette(QPalette());
    }
    widget->update();
}

QPalette AppearanceManager::paletteFor(ColorScheme scheme) {
    QPalette palette;
    const auto background = Palette::backgroundColor().resolved(scheme);
    const auto text = Palette::primaryTextColor().resolved(scheme);
    // setColor without a colour group sets all groups, so disabled and inactive widgets get these
    // same colours.
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, background);
    palette.setColor(QPalette::AlternateBase, Palette::tableCellHoverColor().resolved(scheme));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, text);
    palette.setColor(QPalette::PlaceholderText, Palette::textDetailColor().resolved(scheme));
    palette.setColor(QPalette::Highlight, Palette::selectRingColor().resolved(scheme));
    palette.setColor(QPalette::HighlightedText, Palette::primaryButtonTitleColor().resolved(scheme));
    palette.setColor(QPalette::Link, Palette::hyperlinkColor().resolved(scheme));
    palette.setColor(QPalette::Mid, Palette::separatorBarColor().resolved(scheme));
    return palette;
}

}  // namespace quarnel
