#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Authenticator/Utils/Image.h"
#include "Platform/Bytes.h"
#include "Platform/HttpSession.h"
#include "Platform/Url.h"

namespace quarnel {

class OrgImageFetcherProtocol {
public:
    using OnSuccess = std::function<void(Image, platform::Bytes)>;
    // True when nothing could be loaded from the address, false when what was loaded is no image.
    using OnFailure = std::function<void(bool)>;

    virtual ~OrgImageFetcherProtocol() = default;

    // Returns at once; exactly one callback runs later, on a thread of the global queue.
    virtual void fetchLogo(const platform::Url& orgURL, OnSuccess onSuccess, OnFailure onFailure) = 0;
};

// Downloads an org's logo from orgURL + path. Whatever the org answers is the logo's content, an error page
// included (it then fails as no image); only a transport failure, or content over kMaximumLogoSize, fails as
// nothing loaded.
class OrgImageFetcher : public OrgImageFetcherProtocol {
public:
    static constexpr const char* kLogoPath = "/api/v1/mobile/org/logo";
    // Logos are small; the address comes from what the user typed, so the download is bounded.
    static constexpr std::size_t kMaximumLogoSize = 1024 * 1024;

    OrgImageFetcher(std::string path, std::shared_ptr<platform::HttpSession> session,
                    std::shared_ptr<const ImageDecoderProtocol> decoder);

    const std::string& path() const { return path_; }

    void fetchLogo(const platform::Url& orgURL, OnSuccess onSuccess, OnFailure onFailure) override;

private:
    const std::string path_;
    const std::shared_ptr<platform::HttpSession> session_;
    const std::shared_ptr<const ImageDecoderProtocol> decoder_;
};

}  // namespace quarnel
