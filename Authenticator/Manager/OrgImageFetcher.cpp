/*
 * Downloads a logo and decodes it in two hops: the session's completion only queues the work, and
 * a block on the global queue then judges the result and answers the caller. The blocks capture
 * the decoder and the callbacks but not the fetcher, so the fetcher may be destroyed while a
 * download is pending.
 */
#include "Authenticator/Manager/OrgImageFetcher.h"

#include <utility>

#include "Platform/Dispatch.h"

namespace quarnel {

OrgImageFetcher::OrgImageFetcher(std::string path, std::shared_ptr<platform::HttpSession> session,
                                 std::shared_ptr<const ImageDecoderProtocol> decoder)
    : path_(std::move(path)), session_(std::move(session)), decoder_(std::move(decoder)) {}

void OrgImageFetcher::fetchLogo(const platform::Url& orgURL, OnSuccess onSuccess, OnFailure onFailure) {
    platform::HttpRequest request(orgURL.appendingPathComponent(path_));
    // Must be set before the request is moved into the task below. The limit is 1024 * 1024 =
    // 1,048,576 bytes.
    request.maximumBodySize = kMaximumLogoSize;
    // The download waits on the org without holding a thread; decoding goes to the global queue, where the
    // callbacks run.
    session_->dataTask(std::move(request), [decoder = decoder_, onSuccess = std::move(onSuccess),
                                            onFailure = std::move(onFailure)](platform::HttpResult result) mutable {
        platform::DispatchQueue::global()->async([decoder = std::move(decoder), result = std::move(result),
                                                  onSuccess = std::move(onSuccess),
                                                  onFailure = std::move(onFailure)]() mutable {
            if (!result) {
                onFailure(true);
                return;
            }
            // Decoding comes before the bytes are moved out, so the caller receives the image
            // together with the bytes it was made from.
            auto bytes = std::move(result.value().body);
            auto image = decoder->decode(bytes);
            if (!image) {
                onFailure(false);
                return;
            }
            onSuccess(std::move(*image), std::move(bytes));
        });
    })->resume();
}

}  // namespace quarnel
