/*
 * Supplies the view models behind two prompts that ask the user to open the laptop lid or go on
 * another way. One serves account changes: it hands out fixed texts and has a single callback. The
 * other serves sign-ins: it hands out the account and the application's name and reports verify or
 * cancel through one handler. Both sit behind abstract protocols, and a press does nothing while
 * the callback is empty.
 */
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "Authenticator/Manager/VelkAccount.h"

namespace quarnel {

// The lid prompt of the account changes (removing an account, changing fingerprint verification).
class OpenLaptopLidViewModelProtocol {
public:
    virtual ~OpenLaptopLidViewModelProtocol() = default;

    // These return references, so an implementation has to keep the strings alive itself, not
    // build them in the call.
    virtual const QString& openLidString() const = 0;
    virtual const QString& continueString() const = 0;
    virtual const QString& verifyButtonString() const = 0;
    virtual void verifyWithoutTouchID() = 0;
};

class OpenLaptopLidViewModel final : public OpenLaptopLidViewModelProtocol {
public:
    OpenLaptopLidViewModel();

    const QString& openLidString() const override { return openLidString_; }
    const QString& continueString() const override { return continueString_; }
    const QString& verifyButtonString() const override { return verifyButtonString_; }
    // Goes on in the browser, once the presenting flow has said how.
    void verifyWithoutTouchID() override {
        if (onVerifyWithoutTouchID) onVerifyWithoutTouchID();
    }

    std::function<void()> onVerifyWithoutTouchID;

private:
    const QString openLidString_;
    const QString continueString_;
    const QString verifyButtonString_;
};

// The lid prompt of a sign-in.
class OpenLaptopLidForAuthViewModelProtocol {
public:
    virtual ~OpenLaptopLidForAuthViewModelProtocol() = default;

    virtual const VelkAccount& account() const = 0;
    virtual const std::string& appName() const = 0;
    virtual void verify() = 0;
    virtual void cancel() = 0;
};

class OpenLaptopLidForAuthViewModel final : public OpenLaptopLidForAuthViewModelProtocol {
public:
    enum class Action { verify, cancel };

    // app is empty when the challenge names no application.
    OpenLaptopLidForAuthViewModel(std::shared_ptr<const VelkAccount> signingIn, std::string app,
                                  std::function<void(Action)> onAction = {})
        : handler(std::move(onAction)), account_(std::move(signingIn)), appName_(std::move(app)) {}

    // Dereferenced without a check, so signingIn must not be null when the model is made.
    const VelkAccount& account() const override { return *account_; }
    const std::string& appName() const override { return appName_; }
    void verify() override { send(Action::verify); }
    void cancel() override { send(Action::cancel); }

    // Public, so it can be set or replaced after construction; send reads it at each press.
    std::function<void(Action)> handler;

private:
    void send(Action action) const {
        if (handler) handler(action);
    }

    // Shared ownership keeps the account alive as long as the model, and with it the reference
    // that account() returns.
    std::shared_ptr<const VelkAccount> account_;
    std::string appName_;
};

}  // namespace quarnel
