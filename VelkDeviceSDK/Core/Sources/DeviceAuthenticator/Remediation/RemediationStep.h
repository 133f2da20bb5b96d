#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/OnceCallback.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// A question that a running transaction puts to the application: the step carries what the application needs
// to decide and the closures that resume the transaction. The application answers once, through the
// subclass's select or provide, or through process() for a step it does not handle, which runs the step's
// default. The transaction resumes on the thread that answers; the step takes no lock and hops to no queue.
//
// Only the first answer counts, whichever thread gives it: a later select, provide or process resumes
// nothing and only logs a warning, so a transaction never signs, posts or completes twice for one question.
// The closures are one-shots: the one that runs is released once it has run, so an answered step no longer keeps
// its transaction alive; a step dropped unanswered resumes nothing.
//
// Identity class: made by transactions with std::make_shared.
class RemediationStep {
public:
    using Closure = platform::OnceCallback<void()>;

    RemediationStep(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, Closure defaultProcessClosure);
    virtual ~RemediationStep() = default;

    RemediationStep(const RemediationStep&) = delete;
    RemediationStep& operator=(const RemediationStep&) = delete;

    // Runs the step's default (the transaction decides what that is). Logs nothing on the first answer.
    void process();

    // Whether the step has been answered, by any operation.
    bool isAnswered() const { return answered_.load(); }

    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

protected:
    // True for the first answer to this step; false for every later one, which is logged at warning level under
    // eventName with the operation's name. Kept beside the one-shot closures: two different answers (process and
    // a subclass's own) may race from two threads, and each closure only knows that it is called once.
    bool claimAnswer(std::string_view eventName, std::string_view operation);

    // Runs the first answer's closure, which is released once it has run; nothing when the step has none.
    template <class OneShot, class... Args>
    static void answer(OneShot& closure, Args&&... args) {
        if (closure) std::move(closure)(std::forward<Args>(args)...);
    }

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    Closure defaultProcessClosure_;
    std::atomic<bool> answered_{false};
};

}  // namespace velk::sdk
