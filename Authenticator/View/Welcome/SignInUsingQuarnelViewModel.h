#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/View/Kit/AttributedText.h"

namespace quarnel {

class SignInUsingQuarnelViewModelProtocol {
public:
    enum class Action { back, next };

    virtual ~SignInUsingQuarnelViewModelProtocol() = default;
    virtual QString title() const = 0;
    virtual AttributedText explanation() const = 0;
    virtual QString nextTitle() const = 0;
    virtual QString checkBoxTitle() const = 0;
    // The user's reporting choice; none when an administrator manages it (the user sees no choice).
    virtual std::optional<bool> reportDiagnostics() const = 0;
    // Stores the check box's state as the reporting choice, unless an administrator manages it.
    virtual void storeReportDiagnostics(bool report) = 0;
    virtual void back() = 0;
    virtual void next() = 0;
};

// The explanation of a sign-in before the first account is added, with the opt-in for automatic crash reports.
// Texts are looked up at each read; the reporting choice is read from the settings each time.
class SignInUsingQuarnelViewModel : public SignInUsingQuarnelViewModelProtocol {
public:
    using Action = SignInUsingQuarnelViewModelProtocol::Action;

    // The size of the bold product phrase in the explanation.
    static constexpr int kProductPhrasePixelSize = 17;

    SignInUsingQuarnelViewModel(std::shared_ptr<SettingsStorageProtocol> settingsStorage,
                                std::shared_ptr<VelkConfigManagerProtocol> velkConfig,
                                std::shared_ptr<AdminConfigManagerProtocol> adminConfig);

    QString title() const override;
    // The sentence with the product phrase in bold at its first occurrence, or plain when a translation does not
    // carry the phrase.
    AttributedText explanation() const override;
    QString nextTitle() const override;
    QString checkBoxTitle() const override;
    std::optional<bool> reportDiagnostics() const override;
    void storeReportDiagnostics(bool report) override;
    void back() override;
    void next() override;

    std::function<void(Action)> handler;

    const std::shared_ptr<SettingsStorageProtocol>& settingsStorage() const { return settingsStorage_; }
    // Kept for the flows that make this screen; the screen itself does not read it.
    const std::shared_ptr<VelkConfigManagerProtocol>& velkConfig() const { return velkConfig_; }

private:
    bool isManaged() const;

    const std::shared_ptr<SettingsStorageProtocol> settingsStorage_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<AdminConfigManagerProtocol> adminConfig_;
};

}  // namespace quarnel
