#pragma once

#include <QImage>

class QLabel;

#include "Authenticator/Utils/Image.h"

namespace quarnel {

// The application's image decoder: every format Qt's image plug-ins read (PNG, JPEG, GIF, SVG, ...). Decodes into
// a QImage, which any thread may make; screens take it back with QtImageDecoder::qImage.
class QtImageDecoder final : public ImageDecoderProtocol {
public:
    std::optional<Image> decode(const platform::Bytes& bytes) const override;

    // The picture of an image this decoder made; a null QImage for the empty image or another decoder's.
    static QImage qImage(const Image& image);
};

// Shows a decoded picture in an image label, scaled into the label's size with its proportions kept, at the
// label's device pixels per point (sharp at a scale of 2); the empty image leaves the label empty.
void showImage(QLabel& imageView, const Image& image);

}  // namespace quarnel
