/*
 * Supplies the account screens' tests with in-memory managers and ready-made account rows. An
 * ItemSpec describes one account, and makeItem turns it into a list item whose account, user
 * record and enrollment share one user id. The fakes answer the view models at once with set
 * values, hold a question until the test answers it, or record what they were told. Where a model
 * may ask from another thread, the state sits behind a mutex or in an atomic; the plain vectors in
 * RecordingSync and UserRecords have no such guard and need their calls and checks kept from
 * overlapping.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/ServerErrorCode.h"

#include <QBuffer>
#include <QImage>

#include "Authenticator/View/Kit/QtImageDecoder.h"

namespace quarnel::uitest {

// The fingerprint reader in the state the test sets. Any thread.
class FixedBiometrics : public BiometricManagerProtocol {
public:
    // The state is copied out under the lock, so a set() on another thread cannot change it
    // halfway through the read.
    TouchIDState getTouchIDState(const Context*) override {
        ++reads;
        std::lock_guard hold(mutex_);
        return state_;
    }
    // Neither callback is called, so code that waits for an unlock result does not get one from
    // this fake.
    void unlockTouchID(const Context*, std::function<void()>, std::function<void(std::optional<platform::Error>)>) override {}
    bool isInClamshellMode(const Context*) override { return false; }
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol>, const std::string&) override {}
    void removeLidTask(const std::string&) override {}

    // Nobody is notified of the change; a screen sees it the next time it asks for the state.
    void set(TouchIDState::Case state) {
        std::lock_guard hold(mutex_);
        state_ = TouchIDState::of(state);
    }
    std::atomic<int> reads = 0;

private:
    std::mutex mutex_;
    TouchIDState state_ = TouchIDState::of(TouchIDState::Case::touchIDAccessible);
};

// Signals without a value are nullopt. The disk encryption type is among them although
// FixedAttributes answers true for an encrypted disk; the two answers are independent.
class FixedSignals : public velk::sdk::QuarnelBasicSignalsHelperProtocol {
public:
    velk::sdk::QuarnelScreenLockValue screenLockType() const override { return velk::sdk::QuarnelScreenLockValue::passcode; }
    bool secureHardwarePresent() const override { return false; }
    std::optional<std::string> osVersion() const override { return "12.8.0"; }
    std::optional<std::string> manufacturer() const override { return std::nullopt; }
    std::string model() const override { return "x86_64"; }
    std::optional<std::string> teamIdentifier() const override { return std::nullopt; }
    std::optional<velk::sdk::QuarnelDiskEncryptionValue> diskEncryptionType() const override { return std::nullopt; }
    std::optional<std::string> displayName() const override { return "Workstation"; }
};

// Answers from fixed signals and records the thread of its reads.
class FixedAttributes : public DeviceAttributeManagerProtocol {
public:
    std::optional<bool> isDiskEncrypted(const Context&) override { return true; }
    std::optional<std::string> deviceName(const Context&) override {
        // Each read overwrites the value, so it tells about the latest read alone.
        readOnMainThread = platform::MainQueue::isMainThread() ? 1 : 0;
        return "Workstation";
    }
    const velk::sdk::QuarnelBasicSignalsHelperProtocol& basicSignalsHelper() const override { return *signals_; }
    const std::shared_ptr<BiometricManagerProtocol>& biometricsManager() const override { return biometrics_; }

    // -1 before the first read, then 1 when it ran on the main thread and 0 when not.
    std::atomic<int> readOnMainThread = -1;

private:
    std::shared_ptr<velk::sdk::QuarnelBasicSignalsHelperProtocol> signals_ = std::make_shared<FixedSignals>();
    // This reader is the object's own, so setting a FixedBiometrics held by a test does not change
    // what these attributes report.
    std::shared_ptr<BiometricManagerProtocol> biometrics_ = std::make_shared<FixedBiometrics>();
};

// Keeps the badge question until the test answers it.
class PendingHealth : public DeviceHealthManagerProtocol {
public:
    void evaluateHealth(const DeviceAttributes&, std::function<void(DeviceHealthResult)>) override {}
    // There is room for one question: a second one replaces the first, whose completion is then
    // dropped without a call.
    void hasHealthIssues(const DeviceAttributes&, std::function<void(bool)> completion) override {
        std::lock_guard hold(mutex_);
        pending_ = std::move(completion);
    }
    // Turns false again once answer() has taken the question. Wait for true before answering,
    // because an answer without a question does nothing.
    bool asked() {
        std::lock_guard hold(mutex_);
        return pending_ != nullptr;
    }
    // Answers on the calling thread, as the health manager does on its own queue.
    void answer(bool hasIssues) {
        std::function<void(bool)> completion;
        {
            // The completion is taken out under the lock but called after it is released. If it
            // asked again while the lock was held, hasHealthIssues would lock the same
            // non-recursive mutex on the same thread.
            std::lock_guard hold(mutex_);
            completion = std::move(pending_);
            // A moved-from std::function is left in an unspecified state, so it is cleared
            // explicitly to make asked() false.
            pending_ = nullptr;
        }
        if (!completion) return;
        // Set before the completion runs, so code the completion triggers already sees it. It
        // stays true from then on.
        answered = true;
        completion(hasIssues);
    }
    std::atomic<bool> answered = false;

private:
    std::mutex mutex_;
    std::function<void(bool)> pending_;
};

class RecordingSync : public SyncManagerProtocol {
public:
    // Keeps one entry per call and does not call the completion. The stored pointers keep the
    // accounts alive until the entry is cleared.
    void syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                         std::function<void()>) override {
        synced.push_back(std::move(accounts));
    }
    void syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>&, std::function<void()>) override {}

    std::vector<std::vector<std::shared_ptr<VelkAccount>>> synced;
};

// The rows the test sets; any thread.
class SettableAccountList : public AccountListProtocol {
public:
    // Returns a copy made under the lock, so a caller can go through its rows while a test sets
    // new ones.
    AccountListItems accounts() const override {
        std::lock_guard hold(mutex_);
        return items_;
    }
    void reloadAccounts() override {}
    // The change is not announced, so cards already on screen stay until the view asks again.
    void set(AccountListItems items) {
        std::lock_guard hold(mutex_);
        items_ = std::move(items);
    }

private:
    mutable std::mutex mutex_;
    AccountListItems items_;
};

// User records in memory whose dismissal moves the sign, as the real store does.
class UserRecords : public testing::InMemoryUserStorage {
public:
    void ignoreCurrentWarningSign(const std::string& userId, WarningSign sign, const Context*) override {
        // Recorded before the lookup, so the call shows here even when the user does not exist.
        ignored.push_back(sign);
        auto user = getUser(userId);
        if (!user) return;
        auto& current = user->currentWarningSigns;
        // With current signs preferred and required, ignoring preferred leaves required. Removing
        // the last sign leaves an empty list, not an absent one.
        if (current) std::erase(*current, sign);
        // Appending needs a list to exist, so an absent one is created first.
        if (!user->ignoredWarningSigns) user->ignoredWarningSigns.emplace();
        user->ignoredWarningSigns->push_back(sign);
        storeUser(userId, *user, nullptr);
    }
    std::vector<WarningSign> ignored;
};

// The defaults describe an active account, alone in its organization, with no key and no warnings,
// so a test sets only what it varies.
struct ItemSpec {
    std::string userId = "00u-ada";
    std::string userName = "Ada Lovelace";
    std::string email = "ada@example.com";
    std::string orgHost = "acme.example.com";
    bool hasUVKey = false;
    bool uvRequired = false;
    int countForOrg = 1;
    std::optional<std::string> defaultAccountUserId;
    std::optional<std::vector<WarningSign>> currentSigns;
    std::optional<std::vector<WarningSign>> ignoredSigns;
    std::optional<velk::sdk::ServerErrorCode::Kind> serverError;  // none: active
};

inline Image logoImage() {
    QImage picture(80, 40, QImage::Format_ARGB32);
    picture.fill(QColor(0x1a, 0x5f, 0xb4));
    // The picture is encoded to PNG in memory because the decoder that yields the Image takes
    // encoded bytes. The array is declared before the buffer that writes into it, so it outlives
    // the buffer.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return *QtImageDecoder().decode(platform::Bytes(png.begin(), png.end()));
}

inline AccountListItem makeItem(const ItemSpec& spec) {
    AccountListItem item;
    item.account = std::make_shared<VelkAccount>(spec.userId, spec.userName, spec.email, spec.hasUVKey, "00o-acme",
                                                 spec.orgHost, logoImage(), platform::Bytes{}, std::nullopt,
                                                 spec.uvRequired);
    item.countForOrg = spec.countForOrg;
    // The organization id is the same for all items, whatever host the spec names. Tests that need
    // separate organizations cannot get them through orgHost alone.
    item.org = testing::makeOrg("00o-acme", spec.orgHost);
    item.org.defaultAccountUserId = spec.defaultAccountUserId;
    item.user = testing::makeUser(spec.userId);
    item.user.currentWarningSigns = spec.currentSigns;
    item.user.ignoredWarningSigns = spec.ignoredSigns;
    auto enrollment = testing::makeEnrollment(spec.userId);
    // Without an error in the spec the enrollment keeps the state makeEnrollment gave it.
    if (spec.serverError) enrollment->updateServerError(*spec.serverError);
    item.enrollment = enrollment;
    return item;
}

// Rows are numbered from 0, so makeItems(2) gives 00u-0 and 00u-1, and a count of 0 gives an empty
// list. countForOrg stays 1 in each row, although the rows share an organization id.
inline AccountListItems makeItems(int count) {
    AccountListItems items;
    for (int index = 0; index < count; ++index) {
        ItemSpec spec;
        spec.userId = "00u-" + std::to_string(index);
        spec.userName = "User " + std::to_string(index);
        spec.email = "user" + std::to_string(index) + "@example.com";
        items.push_back(std::make_shared<const AccountListItem>(makeItem(spec)));
    }
    return items;
}

}  // namespace quarnel::uitest
