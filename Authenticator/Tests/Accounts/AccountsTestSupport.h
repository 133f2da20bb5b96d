/*
 * Lets the account tests run without a device SDK, a disk or an image library. makeUser and
 * makeEnrollment build the email from the user id in the same way, so a record and an enrollment
 * of one user agree. The two stores copy records in and out under a mutex, since a test may poll
 * them while the code it drives works on another thread. The scripted manager and the SDK wrapper
 * answer from public members, which the test fills before the call that reads them.
 */
#pragma once
// Doubles shared by the account suites: in-memory record stores, an enrollment manager and a device-SDK wrapper
// that answer what the test put in, and a decoder that reads PNG files only.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Utils/Image.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"

namespace quarnel::testing {

// Reads a PNG's size from its header; anything else is no image.
class PngHeaderDecoder : public ImageDecoderProtocol {
public:
    class Content : public ImageContent {
    public:
        Content(int width, int height) : width_(width), height_(height) {}
        int width() const override { return width_; }
        int height() const override { return height_; }

    private:
        int width_;
        int height_;
    };

    // The width is read at offset 16 and the height at offset 20, four bytes each, so 24 bytes are
    // the least that hold both. The size is tested before the signature is compared, so neither
    // the comparison nor the reads run past the end of a short input.
    std::optional<Image> decode(const platform::Bytes& bytes) const override {
        static const platform::Bytes kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        if (bytes.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) return std::nullopt;
        // Joins four bytes with the highest first: 00 00 01 02 gives 1 << 8 | 2, which is 258.
        const auto bigEndian = [&](std::size_t at) {
            return int(bytes[at]) << 24 | int(bytes[at + 1]) << 16 | int(bytes[at + 2]) << 8 | int(bytes[at + 3]);
        };
        return Image(std::make_shared<Content>(bigEndian(16), bigEndian(20)));
    }
};

// A 1x1 PNG.
inline platform::Bytes tinyPng() {
    // PngHeaderDecoder looks no further than the first 24 bytes, so what follows them has no
    // effect on its answer.
    return {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
            0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
            0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
            0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

inline Org makeOrg(const std::string& orgId, const std::string& orgHost) {
    Org org;
    org.orgId = orgId;
    org.orgHost = orgHost;
    return org;
}

inline User makeUser(const std::string& userId) {
    User user;
    user.userId = userId;
    user.userName = userId + " name";
    user.userEmail = userId + "@example.com";
    return user;
}

class InMemoryOrgStorage : public OrgStorageProtocol {
public:
    // Replaces the whole record when the id is already there. The context is ignored.
    void storeOrg(const std::string& orgId, const Org& org, const Context*) override {
        std::lock_guard hold(mutex_);
        orgs_[orgId] = org;
    }
    void deleteOrg(const std::string& orgId) override {
        std::lock_guard hold(mutex_);
        orgs_.erase(orgId);
    }
    // Counts a lookup even when it finds nothing. The caller gets a copy, so a changed record has
    // to go back through storeOrg to be seen.
    std::optional<Org> getOrg(const std::string& orgId) override {
        std::lock_guard hold(mutex_);
        ++reads_;
        const auto found = orgs_.find(orgId);
        if (found == orgs_.end()) return std::nullopt;
        return found->second;
    }
    // Leaves the stored record as it was, so a test that needs another setting stores a whole Org.
    void updateUVSetting(const std::string&, const std::optional<velk::sdk::UserVerificationPolicySetting>&) override {}

    int reads() const {
        std::lock_guard hold(mutex_);
        return reads_;
    }

private:
    // Mutable because reads() is const and still has to lock.
    mutable std::mutex mutex_;
    std::map<std::string, Org> orgs_;
    int reads_ = 0;
};

class InMemoryUserStorage : public UserDataStorageProtocol {
public:
    void storeUser(const std::string& userId, const User& user, const Context*) override {
        std::lock_guard hold(mutex_);
        users_[userId] = user;
    }
    // Changes no record. RecordingUserStorage overrides it to keep the arguments.
    void updateUser(const std::string&, const UserInfo&, const Context*) override {}
    void deleteUser(const std::string& userId) override {
        std::lock_guard hold(mutex_);
        users_.erase(userId);
    }
    // Hands out a copy and counts misses too, as the org store does.
    std::optional<User> getUser(const std::string& userId) override {
        std::lock_guard hold(mutex_);
        ++reads_;
        const auto found = users_.find(userId);
        if (found == users_.end()) return std::nullopt;
        return found->second;
    }
    void addCurrentWarningSign(const std::string&, WarningSign, const Context*) override {}
    void deleteCurrentWarningSign(const std::string&, WarningSign, const Context*) override {}
    void deleteIgnoredWarningSign(const std::string&, WarningSign, const Context*) override {}
    void ignoreCurrentWarningSign(const std::string&, WarningSign, const Context*) override {}
    void removeAllWarningSigns(const std::string&, const Context*) override {}
    void addWarningSignIfNotIgnored(const std::string&, WarningSign, const Context*) override {}

    int reads() const {
        std::lock_guard hold(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, User> users_;
    int reads_ = 0;
};

// Answers the accounts the test set; a hook runs after each listing, so a test can change the stores in between.
// The account-information fetch and the enrollment run the test's scripts with the caller's arguments.
class ScriptedEnrollmentManager : public EnrollmentManagerProtocol {
public:
    // Holds the arguments by value, so a script can keep the request and run one of its callbacks
    // after fetchAccountInfo has returned.
    struct InfoRequest {
        platform::Url orgURL;
        std::function<void(EnrollmentError)> onFailure;
        std::optional<std::string> loginHint;
        std::shared_ptr<const Context> baseContext;
        EnrollmentOptions options;
        AccountInfoSuccess onSuccess;
        std::function<void()> inProgress;
    };

    struct EnrollRequest {
        EnrollmentParameters parameters;
        std::function<void(std::shared_ptr<VelkAccount>)> onSuccess;
        std::function<void(EnrollmentError)> onFailure;
    };

    // The list is copied before the hook runs. A hook that changes accounts therefore affects the
    // next listing and not the one being returned.
    std::vector<std::shared_ptr<VelkAccount>> getAccounts() override {
        auto listed = accounts;
        if (afterListing) afterListing();
        return listed;
    }
    void reportAccountDataMismatches() override {}
    // Hands the whole call to the script. What is called back, and when, is up to the script.
    void fetchAccountInfo(const platform::Url& orgURL, std::function<void(EnrollmentError)> onFailure,
                          const std::optional<std::string>& loginHint, std::shared_ptr<const Context> baseContext,
                          EnrollmentOptions options, AccountInfoSuccess onSuccess,
                          std::function<void()> inProgress) override {
        fetchScript(InfoRequest{orgURL, std::move(onFailure), loginHint, std::move(baseContext), options,
                                std::move(onSuccess), std::move(inProgress)});
    }
    void enroll(const EnrollmentParameters& parameters, std::function<void(std::shared_ptr<VelkAccount>)> onSuccess,
                std::function<void(EnrollmentError)> onFailure) override {
        enrollScript(EnrollRequest{parameters, std::move(onSuccess), std::move(onFailure)});
    }

    std::vector<std::shared_ptr<VelkAccount>> accounts;
    std::function<void()> afterListing;
    // The default scripts do nothing, so a request the test did not script is dropped and none of
    // its callbacks run. An empty std::function would throw std::bad_function_call instead.
    std::function<void(InfoRequest)> fetchScript = [](InfoRequest) {};
    std::function<void(EnrollRequest)> enrollScript = [](EnrollRequest) {};
};

// A device-SDK enrollment of the user in the org, with nothing behind it.
inline std::shared_ptr<velk::sdk::AuthenticatorEnrollment> makeEnrollment(const std::string& userId,
                                                                          const std::string& orgId = "00o-org") {
    // The organization's URL is the same whatever orgId is passed. Tests rely on that:
    // "org.example.com" in a result shows that the value came from the SDK's enrollment and not
    // from a stored org record.
    return std::make_shared<velk::sdk::AuthenticatorEnrollment>(
        velk::sdk::Organization{orgId, *platform::Url::parse("https://org.example.com")},
        velk::sdk::User{userId, userId + "@example.com"}, "enrollment-" + userId, "device-1", std::nullopt,
        platform::Date(1'700'000'000.0), velk::sdk::AuthenticatorEnrollment::Factors{}, nullptr, nullptr, nullptr,
        nullptr, nullptr);
}

// The stored enrollments the test put in; only the lookup is answered.
class StoredEnrollmentsWrapper : public DevicesSDKWrapperProtocol {
public:
    // No error means that the set-up succeeded.
    std::optional<velk::sdk::DeviceAuthenticatorError> initializeSDK(
        std::shared_ptr<velk::logger::VelkLoggerProtocol>) override {
        return std::nullopt;
    }
    // Runs none of its three callbacks, so code that waits for one of them needs another double.
    void deleteEnrollment(const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>&,
                          const std::string&, std::function<void()>, std::function<void()>,
                          std::function<void()>) override {}
    // Returns the first match in the order the test added them, or null when the user has no
    // enrollment.
    std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment(const std::string& userId) override {
        for (const auto& stored : enrollments) {
            if (stored->userId() == userId) return stored;
        }
        return nullptr;
    }
    // Reports that nothing was deleted and leaves the list alone. FacadeWrapper overrides it with
    // a real removal.
    bool deleteEnrollmentForUserId(const std::string&) override { return false; }
    void downloadOrgUVSettingWithUserId(const std::string&, PolicyCompletion) override {}

    std::vector<std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>> enrollments;
};

}  // namespace quarnel::testing
