/*
 * Separates the fingerprint confirmation screen from the flow that presents it. The view reads its
 * texts through the protocol and calls enable or back, and the concrete model passes that on as
 * one result value. The model turns nothing on itself; that is left to the handler.
 */
#pragma once

#include <QString>
#include <functional>

namespace quarnel {

enum class EnableTouchIDResult { back, enable };

class EnableTouchIDViewModelProtocol {
public:
    virtual ~EnableTouchIDViewModelProtocol() = default;
    virtual const QString& title() const = 0;
    virtual const QString& message() const = 0;
    virtual const QString& email() const = 0;
    virtual const QString& enableButton() const = 0;
    virtual void enable() = 0;
    virtual void back() = 0;
};

// Confirms that fingerprint verification will be turned on for the account.
class EnableTouchIDViewModel : public EnableTouchIDViewModelProtocol {
public:
    explicit EnableTouchIDViewModel(QString email);

    // The getters return references to members, valid only as long as the model lives.
    const QString& title() const override { return title_; }
    const QString& message() const override { return message_; }
    const QString& email() const override { return email_; }
    const QString& enableButton() const override { return enableButton_; }
    void enable() override;
    void back() override;

    // Runs synchronously inside enable() or back(), and may be left empty.
    std::function<void(EnableTouchIDResult)> handler;

private:
    QString title_;
    QString message_;
    QString email_;
    QString enableButton_;
};

}  // namespace quarnel
