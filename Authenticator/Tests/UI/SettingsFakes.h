/*
 * Stands in for what the settings model talks to: the stored settings, the configuration, the
 * accounts and the application. The fakes answer from values given to their constructors and
 * record calls that a test may want to count; the other operations do nothing or give a fixed
 * answer. What is stored does not flow back into the answers, except that FakeApplication returns
 * the appearance last set.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkVolatileConfig.h"

namespace quarnel::uitest {

// The stored settings live in a collection of their own; the stores are recorded.
class FakeSettingsStorage : public SettingsStorageProtocol {
public:
    // The collection holds a single in-memory config under the user defaults' name, filled once
    // here. The store methods leave it alone, so it keeps answering the initial settings.
    explicit FakeSettingsStorage(platform::ValueDictionary stored)
        : collection_(velk::config::VelkConfigCollection::createWithConfigsInPriorityOrder(
              {std::make_shared<velk::config::VelkVolatileConfig>(RemoteConfigManager::kUserDefaultsConfigName,
                                                                   std::move(stored))})) {}

    const std::shared_ptr<velk::config::VelkConfigCollection>& configCollection() const override { return collection_; }
    void storeAppearance(Appearance appearance) override { appearances.push_back(appearance); }
    void storeReportingToggle(bool toggle) override { toggles.push_back(toggle); }
    void migrateIfNeeded() override {}

    // One entry for each store, in order, so a test can tell a repeated store from a single one
    // and an empty list means that nothing was stored.
    std::vector<Appearance> appearances;
    std::vector<bool> toggles;

private:
    std::shared_ptr<velk::config::VelkConfigCollection> collection_;
};

class FakeConfig : public VelkConfigManagerProtocol {
public:
    explicit FakeConfig(bool deviceHealth) : deviceHealth_(deviceHealth) {}
    bool isLoopbackEnabled() override { return true; }
    std::vector<platform::Bytes> readEdrConfig() override { return {}; }
    bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement) override { return false; }
    bool isDeviceHealthEnabled() override {
        ++deviceHealthQuestions;
        return deviceHealth_;
    }
    bool isCorruptedKeysRemediationEnabled() override { return false; }

    int deviceHealthQuestions = 0;

private:
    bool deviceHealth_;
};

// Lists a number of accounts; the model only counts them, so they need no content.
class FakeEnrollmentManager : public EnrollmentManagerProtocol {
public:
    explicit FakeEnrollmentManager(std::size_t accounts) : accounts_(accounts) {}
    std::vector<std::shared_ptr<VelkAccount>> getAccounts() override {
        ++listings;
        // As many null pointers as there are accounts: 2 gives a list of two nulls. Code under
        // test may count them but must not dereference them.
        return std::vector<std::shared_ptr<VelkAccount>>(accounts_);
    }
    void reportAccountDataMismatches() override {}
    // Calls neither its success nor its failure callback, and enroll does the same, so a caller
    // that waits for either gets no answer.
    void fetchAccountInfo(const platform::Url&, std::function<void(EnrollmentError)>, const std::optional<std::string>&,
                          std::shared_ptr<const Context>, EnrollmentOptions, AccountInfoSuccess,
                          std::function<void()>) override {}
    void enroll(const EnrollmentParameters&, std::function<void(std::shared_ptr<VelkAccount>)>,
                std::function<void(EnrollmentError)>) override {}
    // Answers at once, or, with answersLater, when the test calls answer().
    void readAccounts(std::function<void(std::vector<std::shared_ptr<VelkAccount>>)> completion) override {
        if (!answersLater) return EnrollmentManagerProtocol::readAccounts(std::move(completion));
        pending_.push_back(std::move(completion));
    }
    void answer() {
        // The list is emptied before the first completion runs. A completion that asks again is
        // therefore queued for the next answer() and does not change the list being walked. Each
        // completion gets a listing of its own, so listings grows by one for each.
        for (auto& completion : std::exchange(pending_, {})) completion(getAccounts());
    }

    int listings = 0;
    bool answersLater = false;

private:
    std::size_t accounts_;
    std::vector<std::function<void(std::vector<std::shared_ptr<VelkAccount>>)>> pending_;
};

class FakeApplication : public ApplicationProtocol {
public:
    std::optional<ColorScheme> appearance() const override { return appearance_; }
    void setAppearance(std::optional<ColorScheme> appearance) override {
        appearance_ = appearance;
        // Counts calls, not differences: setting the same appearance twice adds two.
        ++appearanceChanges;
    }
    // Neither this nor terminate has an effect, so the test process runs on.
    void activate(bool) override {}
    void terminate(const void*) override {}

    int appearanceChanges = 0;

private:
    std::optional<ColorScheme> appearance_;
};

}  // namespace quarnel::uitest
