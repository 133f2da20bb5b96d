/*
 * Decodes bytes into an Image that carries a QImage behind the ImageContent interface, and takes
 * the QImage out again to show it in a label at the screen's full resolution.
 */
#include "Authenticator/View/Kit/QtImageDecoder.h"

#include <QLabel>
#include <QPixmap>

#include <limits>
#include <memory>
#include <utility>

namespace quarnel {

namespace {

class QtImageContent final : public ImageContent {
public:
    explicit QtImageContent(QImage image) : image_(std::move(image)) {}
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    const QImage& image() const { return image_; }

private:
    const QImage image_;
};

}  // namespace

std::optional<Image> QtImageDecoder::decode(const platform::Bytes& bytes) const {
    // Qt takes the length as an int here, so a longer buffer is turned down before the cast could
    // change its size.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size())) || image.isNull()) return std::nullopt;
    return Image(std::make_shared<const QtImageContent>(std::move(image)));
}

QImage QtImageDecoder::qImage(const Image& image) {
    // An image with other content, or with none, gives a null QImage, for which showImage empties
    // the label.
    const auto* content = dynamic_cast<const QtImageContent*>(image.content().get());
    return content ? content->image() : QImage();
}

void showImage(QLabel& imageView, const Image& image) {
    const auto picture = QtImageDecoder::qImage(image);
    if (picture.isNull()) {
        imageView.clear();
        return;
    }
    const auto scale = imageView.devicePixelRatioF();
    // Scales to device pixels: a square picture in a 100 by 50 label at ratio 2 becomes 100 by 100
    // pixels, and the ratio set below shows it as 50 by 50 points.
    auto pixmap = QPixmap::fromImage(
        picture.scaled(imageView.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(scale);
    imageView.setPixmap(pixmap);
}

}  // namespace quarnel
