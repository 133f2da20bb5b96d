#pragma once

#include <QString>

#include <functional>
#include <string>

namespace quarnel {

// The text with every "<appname>" (case-sensitive) replaced by the name, plainly: a "%1" or markup inside the name
// stays as it is.
QString replacingAppName(QString text, const QString& appName);

// What the account-verified screen shows and its one answer.
class AccountVerifiedViewModelProtocol {
public:
    virtual ~AccountVerifiedViewModelProtocol() = default;

    virtual const std::string& currentEmail() const = 0;
    virtual const std::string& currentAppName() const = 0;
    // "returnTo<appname>ToContinue" with every "<appname>" replaced by the application's name.
    virtual QString returnToAppText() const = 0;
    virtual void done() const = 0;
};

// The identity was verified during an inline sign-in; done returns to where the flow began.
class AccountVerifiedViewModel final : public AccountVerifiedViewModelProtocol {
public:
    enum class Action { done };

    AccountVerifiedViewModel(std::string email, std::string appName, std::function<void(Action)> onAction = {})
        : handler(std::move(onAction)), email_(std::move(email)), appName_(std::move(appName)) {}

    const std::string& currentEmail() const override { return email_; }
    const std::string& currentAppName() const override { return appName_; }
    QString returnToAppText() const override;
    void done() const override {
        if (handler) handler(Action::done);
    }

    std::function<void(Action)> handler;

private:
    std::string email_;
    std::string appName_;
};

}  // namespace quarnel
