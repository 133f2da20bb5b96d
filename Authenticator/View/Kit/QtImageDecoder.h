#pragma once

#include <QImage>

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

}  // namespace quarnel
