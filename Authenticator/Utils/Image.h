#pragma once

#include <memory>
#include <optional>

#include "Platform/Bytes.h"

namespace quarnel {

// What an image decoder made of some bytes. The services only carry it; the screens read it back through the
// decoder that made it.
class ImageContent {
public:
    virtual ~ImageContent() = default;

    // In pixels; both at least 1.
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// A decoded picture, or the empty image (no content). Copies share the content.
class Image {
public:
    // The empty image.
    Image() = default;
    explicit Image(std::shared_ptr<const ImageContent> content) : content_(std::move(content)) {}

    bool isEmpty() const { return content_ == nullptr; }
    const std::shared_ptr<const ImageContent>& content() const { return content_; }

private:
    std::shared_ptr<const ImageContent> content_;
};

// Turns bytes into a picture. Safe to call from any thread.
class ImageDecoderProtocol {
public:
    virtual ~ImageDecoderProtocol() = default;

    // The picture the bytes hold; none when they are not an image this decoder reads.
    virtual std::optional<Image> decode(const platform::Bytes& bytes) const = 0;

    // The process's decoder: the one the application installed at start (setShared, composition root and tests
    // only); until then one that reads no bytes as an image, which is all Gatewick needs.
    static std::shared_ptr<const ImageDecoderProtocol> shared();
    static void setShared(std::shared_ptr<const ImageDecoderProtocol> decoder);
};

}  // namespace quarnel
