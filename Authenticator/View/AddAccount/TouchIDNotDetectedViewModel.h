/*
 * Describes what the missing-reader screen shows and which choices it can report. The policy
 * setting given to the constructor determines whether a cancel title exists. The view reads that
 * optional to show or hide its button, and recheck, cancel and back each pass their own result to
 * the handler.
 */
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

namespace quarnel {

enum class TouchIDNotDetectedResult { recheck, cancel, back };

class TouchIDNotDetectedViewModelProtocol {
public:
    virtual ~TouchIDNotDetectedViewModelProtocol() = default;
    virtual const QString& title() const = 0;
    virtual const QString& message() const = 0;
    virtual const QString& checkAgainTitle() const = 0;
    // Offered only when the org requires fingerprint verification.
    virtual const std::optional<QString>& cancelButton() const = 0;
    virtual void recheck() = 0;
    virtual void cancel() = 0;
    virtual void back() = 0;
};

// Says that no fingerprint reader was found.
class TouchIDNotDetectedViewModel : public TouchIDNotDetectedViewModelProtocol {
public:
    // The setting is read during construction only and not stored, so a later policy change needs
    // a new model.
    explicit TouchIDNotDetectedViewModel(const velk::sdk::UserVerificationPolicySetting& setting);

    const QString& title() const override { return title_; }
    const QString& message() const override { return message_; }
    const QString& checkAgainTitle() const override { return checkAgainTitle_; }
    const std::optional<QString>& cancelButton() const override { return cancelButton_; }
    void recheck() override;
    void cancel() override;
    void back() override;

    // Runs synchronously inside recheck, cancel or back, on the caller's thread.
    std::function<void(TouchIDNotDetectedResult)> handler;

private:
    QString title_;
    QString message_;
    QString checkAgainTitle_;
    // Empty means that there is no cancel choice, which differs from a button with an empty title.
    std::optional<QString> cancelButton_;
};

}  // namespace quarnel
