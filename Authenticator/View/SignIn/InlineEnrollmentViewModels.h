#pragma once

#include <QString>

#include <functional>
#include <string>

#include "Authenticator/View/Kit/AttributedText.h"

namespace quarnel {

// The sentence that names the org an account is about to be set up for. The org's host is bold at its first
// occurrence and the sentence centred; when the translated sentence does not contain the host it is plain text,
// not centred.
struct OrgHostSentence {
    AttributedText text;
    bool centred = false;

    static OrgHostSentence make(const std::string& orgHost);
};

// The inline welcome: the device has no account yet and a sign-in asks for one.
class InlineEnrollmentWelcomeViewModelProtocol {
public:
    virtual ~InlineEnrollmentWelcomeViewModelProtocol() = default;

    virtual QString title() const = 0;
    virtual OrgHostSentence message() const = 0;
    virtual void getStarted() = 0;
    virtual void notNow() = 0;
};

class InlineEnrollmentWelcomeViewModel final : public InlineEnrollmentWelcomeViewModelProtocol {
public:
    enum class Action { getStarted, notNow };

    InlineEnrollmentWelcomeViewModel(std::string host, std::function<void(Action)> onAction)
        : orgHost(std::move(host)), handler(std::move(onAction)) {}

    QString title() const override;
    OrgHostSentence message() const override { return OrgHostSentence::make(orgHost); }
    void getStarted() override { send(Action::getStarted); }
    void notNow() override { send(Action::notNow); }

    const std::string orgHost;
    std::function<void(Action)> handler;

private:
    void send(Action action) const {
        if (handler) handler(action);
    }
};

// The offer to add an account for the org on the spot, when the device has accounts of other orgs.
class InlineEnrollmentAddAccountViewModelProtocol {
public:
    virtual ~InlineEnrollmentAddAccountViewModelProtocol() = default;

    virtual QString title() const = 0;
    virtual OrgHostSentence message() const = 0;
    virtual void addAccount() = 0;
    virtual void notNow() = 0;
};

class InlineEnrollmentAddAccountViewModel final : public InlineEnrollmentAddAccountViewModelProtocol {
public:
    enum class Action { addAccount, notNow };

    // appName is empty when the sign-in names no application.
    InlineEnrollmentAddAccountViewModel(std::string host, std::string app)
        : orgHost(std::move(host)), appName(std::move(app)) {}

    // "addAnAccountToAccess" with the application's name.
    QString title() const override;
    OrgHostSentence message() const override { return OrgHostSentence::make(orgHost); }
    void addAccount() override { send(Action::addAccount); }
    void notNow() override { send(Action::notNow); }

    const std::string orgHost;
    const std::string appName;
    std::function<void(Action)> handler;

private:
    void send(Action action) const {
        if (handler) handler(action);
    }
};

}  // namespace quarnel
