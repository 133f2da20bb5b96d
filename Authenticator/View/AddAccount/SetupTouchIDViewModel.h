#pragma once

#include <QString>
#include <functional>

#include "Authenticator/View/Kit/AttributedText.h"

namespace quarnel {

enum class SetupTouchIDResult { back, checkFingerprint, addFingerprint };

class SetupTouchIDViewModelProtocol {
public:
    virtual ~SetupTouchIDViewModelProtocol() = default;
    virtual const QString& title() const = 0;
    virtual const QString& firstParagraph() const = 0;
    // The instructions, centred, with both button titles in bold where they first occur.
    virtual const AttributedText& secondParagraph() const = 0;
    virtual const QString& email() const = 0;
    virtual const QString& addFingerprint() const = 0;
    virtual const QString& checkFingerprint() const = 0;
    virtual void addFingerprintPressed() = 0;
    virtual void checkFingerprintPressed() = 0;
    virtual void back() = 0;
};

// Asks the user to enroll a fingerprint in the desktop's settings before fingerprint verification can be turned
// on. The screen only reports the choice; the flow opens the settings or looks again.
class SetupTouchIDViewModel : public SetupTouchIDViewModelProtocol {
public:
    // The size of the bold button titles in the instructions.
    static constexpr int kTitlePixelSize = 14;

    explicit SetupTouchIDViewModel(QString email);

    const QString& title() const override { return title_; }
    const QString& firstParagraph() const override { return firstParagraph_; }
    const AttributedText& secondParagraph() const override { return secondParagraph_; }
    const QString& email() const override { return email_; }
    const QString& addFingerprint() const override { return addFingerprint_; }
    const QString& checkFingerprint() const override { return checkFingerprint_; }
    void addFingerprintPressed() override;
    void checkFingerprintPressed() override;
    void back() override;

    std::function<void(SetupTouchIDResult)> handler;

private:
    QString title_;
    QString firstParagraph_;
    QString email_;
    QString addFingerprint_;
    QString checkFingerprint_;
    AttributedText secondParagraph_;
};

}  // namespace quarnel
