#include "Authenticator/View/Kit/TrayIcon.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <vector>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

namespace {

// The drawn pixmap of one side, read where the resources hold it; a null image when the resource is missing or
// is not exactly one uncompressed square of premultiplied ARGB32 pixels.
QImage drawnPixmap(int side) {
    const QResource resource(TrayIcon::drawnPixmapPath(side));
    const qint64 bytes = qint64{side} * side * 4;
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::Compression::NoCompression || resource.size() != bytes) {
        return {};
    }
    // The image reads the resource's bytes in place; a painter on it would work on a copy.
    return QImage(resource.data(), side, side, side * 4, QImage::Format_ARGB32_Premultiplied);
}

// Serves the drawn pixmaps and asks the palette's SVG image for everything else.
class DrawnIconEngine final : public QIconEngine {
public:
    explicit DrawnIconEngine(std::vector<QImage> drawn) : drawn_(std::move(drawn)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (const auto* image = drawnAt(size, mode, state)) return QPixmap::fromImage(*image);
        return source().pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (const auto* image = drawnAt(size, mode, state)) return image->size();
        return source().actualSize(size, mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        source().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QIconEngine* clone() const override { return new DrawnIconEngine(drawn_); }

private:
    static const QIcon& source() { return Palette::velkStatusMenuIcon().icon(); }

    const QImage* drawnAt(const QSize& size, QIcon::Mode mode, QIcon::State state) const {
        if (mode != QIcon::Normal || state != QIcon::Off) return nullptr;
        for (const auto& image : drawn_) {
            if (image.size() == size) return &image;
        }
        return nullptr;
    }

    std::vector<QImage> drawn_;
};

}  // namespace

QString TrayIcon::drawnPixmapPath(int side) {
    return QStringLiteral(":/tray/velkStatusMenuIcon-%1.argb32p").arg(side);
}

QIcon TrayIcon::make() {
    std::vector<QImage> drawn;
    for (const int side : kDrawnSides) {
        if (auto image = drawnPixmap(side); !image.isNull()) drawn.push_back(std::move(image));
    }
    return QIcon(new DrawnIconEngine(std::move(drawn)));
}

}  // namespace quarnel
