#pragma once

#include <QObject>
#include <QPalette>

#include <optional>

#include "Authenticator/View/Kit/Palette.h"

class QWidget;

namespace quarnel {

// Which colour scheme the application draws in. The appearance setting forces light or dark; without a forced
// scheme the application follows the desktop's preference (DesktopColorScheme feeds it). A widget may force a
// scheme of its own, which its children inherit. Every change installs the matching QPalette, so standard
// widgets follow and every widget gets a palette-change event and repaints. Main thread only.
class AppearanceManager final : public QObject {
    Q_OBJECT

public:
    static AppearanceManager& shared();

    void setForcedScheme(std::optional<ColorScheme> scheme);
    std::optional<ColorScheme> forcedScheme() const { return forced_; }
    void setDesktopScheme(ColorScheme scheme);
    ColorScheme desktopScheme() const { return desktop_; }
    ColorScheme applicationScheme() const { return forced_.value_or(desktop_); }

    // The scheme of the widget's nearest ancestor (itself included) that forces one, else the application's.
    static ColorScheme schemeFor(const QWidget* widget);
    // Forces a scheme on the widget and its children; none lets it follow its parent again.
    static void forceScheme(QWidget* widget, std::optional<ColorScheme> scheme);
    // The standard palette roles filled from the named colours of a scheme.
    static QPalette paletteFor(ColorScheme scheme);

Q_SIGNALS:
    void schemeChanged(quarnel::ColorScheme scheme);

private:
    AppearanceManager() = default;
    void changeTo(ColorScheme before);

    std::optional<ColorScheme> forced_;
    ColorScheme desktop_ = ColorScheme::light;
};

}  // namespace quarnel
