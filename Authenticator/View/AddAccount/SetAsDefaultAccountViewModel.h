/*
 * Defines the contract between the default-account question and the widget that shows it, plus the
 * standard implementation. The texts are read through the protocol's getters, and the answer comes
 * back through accept or reject. Both pass the matching result to the handler, so its owner
 * decides what the answer leads to.
 */
#pragma once

#include <QString>
#include <functional>

namespace quarnel {

enum class SetAsDefaultAccountResult { accept, reject };

class SetAsDefaultAccountViewModelProtocol {
public:
    virtual ~SetAsDefaultAccountViewModelProtocol() = default;
    // The getters answer references, which in the class below point at its own members, so they
    // must not be kept longer than the model.
    virtual const QString& title() const = 0;
    virtual const QString& message() const = 0;
    virtual const QString& email() const = 0;
    virtual const QString& orgName() const = 0;
    virtual const QString& acceptButton() const = 0;
    virtual const QString& rejectButton() const = 0;
    virtual void accept() = 0;
    virtual void reject() = 0;
};

// Asks whether the new account becomes the default for Tidelock sign-ins.
class SetAsDefaultAccountViewModel : public SetAsDefaultAccountViewModelProtocol {
public:
    SetAsDefaultAccountViewModel(QString email, QString orgName);

    const QString& title() const override { return title_; }
    const QString& message() const override { return message_; }
    const QString& email() const override { return email_; }
    const QString& orgName() const override { return orgName_; }
    const QString& acceptButton() const override { return acceptButton_; }
    const QString& rejectButton() const override { return rejectButton_; }
    void accept() override;
    void reject() override;

    // May stay empty; assigning again replaces the earlier receiver.
    std::function<void(SetAsDefaultAccountResult)> handler;

private:
    QString title_;
    QString message_;
    QString email_;
    QString orgName_;
    QString acceptButton_;
    QString rejectButton_;
};

}  // namespace quarnel
