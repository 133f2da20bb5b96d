/*
 * Holds the logic of three recovery screens behind abstract protocols, so that a view needs only
 * texts, commands and, for two of them, a report state. Most commands just become an Action value
 * for handler, whose owner decides what happens. The two screens with an issue report inherit
 * DataCorruptionReport, which changes its state first and then sends an action. These two models
 * must be owned by a shared pointer before reportIssue is called, because the answers reach them
 * through a weak one.
 */
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Platform/BoundCallback.h"

namespace quarnel {

// The first screen when the stored keys could not be read: quit, or say that Quarnel was already restarted.
class PotentialKeyCorruptionViewModelProtocol {
public:
    virtual ~PotentialKeyCorruptionViewModelProtocol() = default;

    virtual QString title() const = 0;
    virtual QString message() const = 0;
    virtual QString quitTitle() const = 0;
    virtual QString alreadyRestartedTitle() const = 0;
    virtual void quit() = 0;
    virtual void alreadyRestarted() = 0;
};

// Keeps no state of its own. quit does not end the program: like alreadyRestarted, it only tells
// the handler what the user chose.
class PotentialKeyCorruptionViewModel final : public PotentialKeyCorruptionViewModelProtocol {
public:
    enum class Action { quit, alreadyRestarted };

    // The handler may be left out and set later through the public field; until then the commands
    // have no effect.
    explicit PotentialKeyCorruptionViewModel(std::function<void(Action)> onAction = {})
        : handler(std::move(onAction)) {}

    QString title() const override;
    QString message() const override;
    QString quitTitle() const override;
    QString alreadyRestartedTitle() const override;
    void quit() override { send(Action::quit); }
    void alreadyRestarted() override { send(Action::alreadyRestarted); }

    std::function<void(Action)> handler;

private:
    void send(Action action) const {
        // Calling an empty std::function throws, hence the test.
        if (handler) handler(action);
    }
};

// Where an issue report of a screen stands: none sent or the last one failed, being handed over, kept.
enum class AdminSupportNeededViewState { pending, submitting, submitted };
// A type of its own with the same three names as the one above. DataCorruptionReport uses these
// names for whichever State it is given, so both enums have to keep them.
enum class AccountRecoveryViewState { pending, submitting, submitted };

// The issue report that both recovery screens offer, with the state the screen shows. submitted is final;
// onStateChange hears every change to a different state and nothing else. The crash-report manager answers
// before it returns; an answer that comes after the model has gone is dropped.
template <class State, class Action>
class DataCorruptionReport : public std::enable_shared_from_this<DataCorruptionReport<State, Action>> {
public:
    // Title and description go into the report as they stand, not through localized, so a report
    // reads the same whatever the language of the user.
    static constexpr const char* kTitle = "Quarnel Data Corruption";
    static constexpr const char* kDescription = "Quarnel\u2019s data may be corrupted due to a keychain issue.";

    // reportIssue calls the manager without a test, so reporting must not be null.
    explicit DataCorruptionReport(std::shared_ptr<CrashReportingProtocol> reporting)
        : crashReporting(std::move(reporting)) {}
    virtual ~DataCorruptionReport() = default;

    State state() const { return state_; }
    void setState(State state) {
        if (state == state_) return;
        // Stored before the callback runs, so a listener that reads state() already gets the new
        // value.
        state_ = state;
        if (onStateChange) onStateChange(state);
    }

    // A report that is kept goes from pending through submitting to submitted and sends
    // reportedIssue. One that fails goes back to pending and sends reportIssueFailed, after which
    // the user can try again. Calls in the other two states do nothing, so a second press cannot
    // send the same report twice.
    void reportIssue() {
        if (state_ != State::pending) return;
        // Has to come before the report is handed over. The answer arrives while sendUserReport is
        // still running, so a later change to submitting would overwrite it and leave the spinner
        // turning for good.
        setState(State::submitting);
        // The first callback is for success, the second for failure. this-> is needed because
        // weak_from_this comes from a base class that depends on the template parameters.
        crashReporting->sendUserReport(
            kTitle, kDescription, reportError(UserReportingError::userReportingError),
            platform::bindToOwner(this->weak_from_this(),
                                  [](DataCorruptionReport& self) {
                                      self.setState(State::submitted);
                                      self.send(Action::reportedIssue);
                                  }),
            platform::bindToOwner(this->weak_from_this(), [](DataCorruptionReport& self) {
                self.setState(State::pending);
                self.send(Action::reportIssueFailed);
            }));
    }

    // Room for one listener: setting another replaces the first. The starting state is not
    // announced, so a listener reads it from state().
    std::function<void(State)> onStateChange;
    const std::shared_ptr<CrashReportingProtocol> crashReporting;
    std::function<void(Action)> handler;

protected:
    void send(Action action) const {
        if (handler) handler(action);
    }

private:
    State state_ = State::pending;
};

// Keychain trouble that needs the administrator: two numbered steps, back and an optional report.
class AdminSupportNeededViewModelProtocol {
public:
    using State = AdminSupportNeededViewState;
    virtual ~AdminSupportNeededViewModelProtocol() = default;

    virtual QString title() const = 0;
    virtual QString message() const = 0;
    // "1. " and "2. " are fixed, not translated.
    virtual QString firstInstruction() const = 0;
    virtual QString secondInstruction() const = 0;
    virtual QString reportIssueTitle() const = 0;
    virtual QString submittedText() const = 0;

    virtual State state() const = 0;
    virtual void setOnStateChange(std::function<void(State)> callback) = 0;
    virtual void back() = 0;
    virtual void reportIssue() = 0;
};

// back is the user's command; the other two are the results of a report, and DataCorruptionReport
// needs them under exactly these names.
enum class AdminSupportNeededAction { back, reportedIssue, reportIssueFailed };

class AdminSupportNeededViewModel final
    : public AdminSupportNeededViewModelProtocol,
      public DataCorruptionReport<AdminSupportNeededViewState, AdminSupportNeededAction> {
public:
    using Action = AdminSupportNeededAction;
    using Report = DataCorruptionReport<AdminSupportNeededViewState, AdminSupportNeededAction>;

    explicit AdminSupportNeededViewModel(std::shared_ptr<CrashReportingProtocol> reporting)
        : Report(std::move(reporting)) {}

    QString title() const override;
    QString message() const override;
    QString firstInstruction() const override;
    QString secondInstruction() const override;
    QString reportIssueTitle() const override;
    QString submittedText() const override;

    // The protocol and the report both declare this name, so the call is qualified with Report.
    // Without that the method would call itself; the same is true of reportIssue.
    State state() const override { return Report::state(); }
    void setOnStateChange(std::function<void(State)> callback) override { onStateChange = std::move(callback); }
    // Does not look at the report state and leaves it as it is.
    void back() override { send(Action::back); }
    void reportIssue() override { Report::reportIssue(); }
};

// Accounts may be gone after a reset of the keys: add them again, go back, or report the issue.
class AccountRecoveryViewModelProtocol {
public:
    using State = AccountRecoveryViewState;
    virtual ~AccountRecoveryViewModelProtocol() = default;

    virtual QString title() const = 0;
    virtual QString message() const = 0;
    virtual QString recoverText() const = 0;
    virtual QString reportIssueTitle() const = 0;
    virtual QString submittedText() const = 0;

    virtual State state() const = 0;
    virtual void setOnStateChange(std::function<void(State)> callback) = 0;
    virtual void back() = 0;
    virtual void addAccount() = 0;
    virtual void reportIssue() = 0;
};

// Like AdminSupportNeededAction, with addAccount as a second command of the user.
enum class AccountRecoveryAction { back, addAccount, reportedIssue, reportIssueFailed };

class AccountRecoveryViewModel final : public AccountRecoveryViewModelProtocol,
                                       public DataCorruptionReport<AccountRecoveryViewState, AccountRecoveryAction> {
public:
    using Action = AccountRecoveryAction;
    using Report = DataCorruptionReport<AccountRecoveryViewState, AccountRecoveryAction>;

    explicit AccountRecoveryViewModel(std::shared_ptr<CrashReportingProtocol> reporting)
        : Report(std::move(reporting)) {}

    QString title() const override;
    QString message() const override;
    QString recoverText() const override;
    QString reportIssueTitle() const override;
    QString submittedText() const override;

    State state() const override { return Report::state(); }
    void setOnStateChange(std::function<void(State)> callback) override { onStateChange = std::move(callback); }
    void back() override { send(Action::back); }
    // Adds nothing itself; the handler starts the work, and the report state stays unchanged.
    void addAccount() override { send(Action::addAccount); }
    void reportIssue() override { Report::reportIssue(); }
};

}  // namespace quarnel
