#pragma once

#include <optional>
#include <utility>

#include "Platform/Url.h"

namespace platform {

// Something the user was doing that another place hands on to this application; here only a web page the user
// opened, whose link belongs to this application. Nothing on this system delivers such links yet: callers build
// the activity from the page's URL.
class UserActivity {
public:
    explicit UserActivity(std::optional<Url> webpageURL) : webpageURL_(std::move(webpageURL)) {}

    // The page the link was opened on; absent when the activity is not a web page.
    const std::optional<Url>& webpageURL() const { return webpageURL_; }

private:
    std::optional<Url> webpageURL_;
};

}  // namespace platform
