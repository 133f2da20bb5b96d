#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Utils/Image.h"
#include "Platform/Bytes.h"

namespace quarnel {

// One account as the screens and flows see it, joined from the stored user and org records. Shared by reference
// (make with std::make_shared); only isUVRequired and hasUserVerificationKey change after construction. They are
// written on the main queue (by the user-verification sync and the flows that change verification), where screens
// read them; atomic all the same, since Gatewick and the services read accounts on their own threads.
class VelkAccount {
public:
    // Every field but isTheOnlyAccount, which starts true.
    VelkAccount(std::string userId, std::string userName, std::string userEmail, bool hasUserVerificationKey,
                std::string orgId, std::string orgHost, Image orgLogo, platform::Bytes orgLogoData,
                std::optional<std::string> enrollmentUrl, bool isUVRequired);

    // From the records: orgHost is the org's host, the vanity host when the user signs in through it and it is
    // not empty, and the user's enrollment URL when there is one (that rule wins); orgLogo is the decoded logo
    // bytes, the empty image when they are no image; isUVRequired only for a stored "required" setting.
    VelkAccount(const Org& org, const User& user,
                const ImageDecoderProtocol& decoder = *ImageDecoderProtocol::shared());

    VelkAccount(const VelkAccount&) = delete;
    VelkAccount& operator=(const VelkAccount&) = delete;

    const std::string& userId() const { return userId_; }
    const std::string& userName() const { return userName_; }
    const std::string& userEmail() const { return userEmail_; }
    bool hasUserVerificationKey() const { return hasUserVerificationKey_.load(); }
    void setHasUserVerificationKey(bool hasKey) { hasUserVerificationKey_.store(hasKey); }
    const std::string& orgId() const { return orgId_; }
    const std::string& orgHost() const { return orgHost_; }
    const Image& orgLogo() const { return orgLogo_; }
    const platform::Bytes& orgLogoData() const { return orgLogoData_; }
    const std::optional<std::string>& enrollmentUrl() const { return enrollmentUrl_; }
    bool isUVRequired() const { return isUVRequired_.load(); }
    void setIsUVRequired(bool required) { isUVRequired_.store(required); }
    bool isTheOnlyAccount() const { return isTheOnlyAccount_; }

private:
    const std::string userId_;
    const std::string userName_;
    const std::string userEmail_;
    std::atomic<bool> hasUserVerificationKey_;
    const std::string orgId_;
    const std::string orgHost_;
    const Image orgLogo_;
    const platform::Bytes orgLogoData_;
    const std::optional<std::string> enrollmentUrl_;
    std::atomic<bool> isUVRequired_;
    const bool isTheOnlyAccount_ = true;
};

}  // namespace quarnel
