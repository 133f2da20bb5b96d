#include "Authenticator/Manager/OrgImageFetcher.h"

#include <utility>

#include "Platform/Dispatch.h"

namespace quarnel {

OrgImageFetcher::OrgImageFetcher(std::string path, std::shared_ptr<platform::HttpSession> session,
                                 std::shared_ptr<const ImageDecoderProtocol> decoder)
    : path_(std::move(path)), session_(std::move(session)), decoder_(std::move(decoder)) {}

void OrgImageFetcher::fetchLogo(const platform::Url& orgURL, OnSuccess onSuccess, OnFailure onFailure) {
    platform::HttpRequest request(orgURL.appendingPathComponent(path_));
    request.maximumBodySize = kMaximumLogoSize;
    platform::DispatchQueue::global()->async([session = session_, decoder = decoder_, request = std::move(request),
                                              onSuccess = std::move(onSuccess),
                                              onFailure = std::move(onFailure)]() mutable {
        auto result = session->sendSynchronously(std::move(request));
        if (!result) {
            onFailure(true);
            return;
        }
        auto bytes = std::move(result.value().body);
        auto image = decoder->decode(bytes);
        if (!image) {
            onFailure(false);
            return;
        }
        onSuccess(std::move(*image), std::move(bytes));
    });
}

}  // namespace quarnel
