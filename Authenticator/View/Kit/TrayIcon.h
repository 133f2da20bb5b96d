#pragma once

#include <QIcon>
#include <QString>
#include <array>

namespace quarnel {

// The tray item's icon: the palette's "velkStatusMenuIcon" image, drawn exactly as the SVG draws it. The tray
// hands the desktop the icon's pixmaps at two sides (the StatusNotifierItem's IconPixmap); those two are kept in
// the resources as the SVG draws them (":/tray/velkStatusMenuIcon-<side>.argb32p", premultiplied ARGB32 rows), so
// that showing the item loads no SVG renderer. Any other size, mode or state, and painting, are asked of the SVG
// image itself, loaded then.
class TrayIcon {
public:
    TrayIcon() = delete;

    // The sides of the drawn pixmaps.
    static constexpr std::array<int, 2> kDrawnSides{22, 64};

    static QIcon make();
    // Where the drawn pixmap of one side is kept.
    static QString drawnPixmapPath(int side);
};

}  // namespace quarnel
