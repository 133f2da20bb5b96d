/*
 * Gives the welcome screen its texts and hands its two events to the owner as an Action. The texts
 * are returned as references to members, so a reference must not outlive the view model.
 */
#pragma once

#include <QString>
#include <functional>

namespace quarnel {

class NewEnrollmentWelcomeViewModelProtocol {
public:
    enum class Action { getStarted, reappear };

    virtual ~NewEnrollmentWelcomeViewModelProtocol() = default;
    virtual const QString& title() const = 0;
    virtual const QString& message() const = 0;
    virtual const QString& button() const = 0;
    virtual void getStarted() = 0;
    virtual void reappear() = 0;
};

// The greeting of a user without an account. Texts are looked up once, when it is made.
class NewEnrollmentWelcomeViewModel : public NewEnrollmentWelcomeViewModelProtocol {
public:
    using Action = NewEnrollmentWelcomeViewModelProtocol::Action;

    NewEnrollmentWelcomeViewModel();

    const QString& title() const override { return title_; }
    const QString& message() const override { return message_; }
    const QString& button() const override { return button_; }
    void getStarted() override;
    void reappear() override;

    // May be left empty, and then getStarted and reappear do nothing; an event that comes before
    // it is set is lost.
    std::function<void(Action)> handler;

private:
    QString title_;
    QString message_;
    QString button_;
};

}  // namespace quarnel
