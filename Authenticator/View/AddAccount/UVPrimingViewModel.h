#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

namespace quarnel {

enum class UVPrimingResult { skip, next };

class UVPrimingViewModelProtocol {
public:
    virtual ~UVPrimingViewModelProtocol() = default;
    virtual const QString& title() const = 0;
    virtual const QString& email() const = 0;
    virtual const QString& message() const = 0;
    // Said only when the org requires fingerprint verification.
    virtual const std::optional<QString>& required() const = 0;
    virtual const QString& nextTitle() const = 0;
    // Offered only when the org does not require fingerprint verification.
    virtual const std::optional<QString>& skipTitle() const = 0;
    virtual void skip() = 0;
    virtual void next() = 0;
};

// Tells the user that the fingerprint reader can verify them, and whether the org requires it.
class UVPrimingViewModel : public UVPrimingViewModelProtocol {
public:
    UVPrimingViewModel(velk::sdk::UserVerificationPolicySetting setting, QString email);

    const QString& title() const override { return title_; }
    const QString& email() const override { return email_; }
    const QString& message() const override { return message_; }
    const std::optional<QString>& required() const override { return required_; }
    const QString& nextTitle() const override { return nextTitle_; }
    const std::optional<QString>& skipTitle() const override { return skipTitle_; }
    void skip() override;
    void next() override;

    const velk::sdk::UserVerificationPolicySetting& setting() const { return setting_; }

    std::function<void(UVPrimingResult)> handler;

private:
    QString title_;
    QString email_;
    QString message_;
    std::optional<QString> required_;
    QString nextTitle_;
    std::optional<QString> skipTitle_;
    velk::sdk::UserVerificationPolicySetting setting_;
};

}  // namespace quarnel
