/*
 * Holds the one image decoder the process uses behind a mutex, so it can be swapped on one thread
 * while others fetch it. Each caller gets its own shared_ptr, which keeps a replaced decoder alive
 * until the last user lets go.
 */
#include "Authenticator/Utils/Image.h"

#include <mutex>

namespace quarnel {

namespace {

class NoImageDecoder : public ImageDecoderProtocol {
public:
    std::optional<Image> decode(const platform::Bytes&) const override { return std::nullopt; }
};

struct SharedDecoder {
    std::mutex mutex;
    std::shared_ptr<const ImageDecoderProtocol> decoder = std::make_shared<NoImageDecoder>();
};

SharedDecoder& sharedDecoder() {
    static SharedDecoder shared;
    return shared;
}

}  // namespace

std::shared_ptr<const ImageDecoderProtocol> ImageDecoderProtocol::shared() {
    auto& shared = sharedDecoder();
    std::lock_guard hold(shared.mutex);
    return shared.decoder;
}

void ImageDecoderProtocol::setShared(std::shared_ptr<const ImageDecoderProtocol> decoder) {
    auto& shared = sharedDecoder();
    std::lock_guard hold(shared.mutex);
    // Null puts the decoder that reads nothing back, so shared() has no null result to check for.
    shared.decoder = decoder ? std::move(decoder) : std::make_shared<NoImageDecoder>();
}

}  // namespace quarnel
