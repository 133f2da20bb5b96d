/*
 * Answers whether Touch ID can be used, whether the lid is closed, and runs parked tasks once the
 * lid no longer blocks the sensor. The policy check's error code is translated into a state, and
 * only a system cancel makes that translation read the lid. Parked tasks sit in a table touched
 * only on the tasks queue; its going from empty to filled starts a timer on the main queue, and
 * its emptying stops it. While it runs, ticks read the Touch ID state on the device-state queue,
 * and the first answer other than the closed-lid one drains the table, which in turn stops the
 * timer.
 */
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"

#include <utility>

#include "Authenticator/Utils/Logger.h"
#include "Platform/BoundCallback.h"
#include "Platform/ThreadChecks.h"
#include "VelkLogger/VelkLogger.h"

namespace quarnel {

namespace {

constexpr const char* kClamshellEvent = "Clamshell";
constexpr const char* kUnlockReason = "unlock touchID";

// The texts with which the system itself reports a closed lid as the reason Touch ID is unavailable.
constexpr const char* kClosedLidTouchBarText = "Touch Bar is not available in closed clamshell mode.";
constexpr const char* kClosedLidTouchIDText = "Touch ID is not available in closed clamshell mode.";

// The printed form of an authentication error, as it goes into an unknown state.
std::string debugDescription(const platform::Error& error) {
    // Domain "D", code 7 and description "busy" give: Error Domain=D Code=7 "busy".
    return "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" + error.description() +
           "\"";
}

}  // namespace

void BiometricManagerProtocol::readTouchIDState(std::shared_ptr<const Context> baseContext,
                                                std::function<void(TouchIDState)> completion) {
    // The completion has already run when this returns, so a caller that needs state in place for
    // its completion must set it before the call.
    completion(getTouchIDState(baseContext.get()));
}

void BiometricManagerProtocol::readClamshellMode(std::shared_ptr<const Context> baseContext,
                                                 std::function<void(bool)> completion) {
    completion(isInClamshellMode(baseContext.get()));
}

BiometricsManager::Services BiometricsManager::Services::onThisDesktop(
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger, std::shared_ptr<velk::logger::VelkLoggerProtocol> log) {
    return {std::move(metricsLogger), std::move(log), std::make_unique<platform::LogindLidStateReader>(),
            &platform::LocalNotificationCenter::defaultCenter()};
}

std::shared_ptr<BiometricsManager> BiometricsManager::make(std::shared_ptr<platform::LAContext> laContext,
                                                           std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDKWrapper,
                                                           Services services) {
    // Taken out first because services is moved into the constructor below, and the manager itself
    // keeps no pointer to the center.
    auto* const notificationCenter = services.notificationCenter;
    // The constructor is protected, so std::make_shared cannot reach it. Registration waits until
    // the shared pointer exists, since weak_from_this() yields an empty pointer inside a
    // constructor.
    std::shared_ptr<BiometricsManager> manager(
        new BiometricsManager(std::move(laContext), std::move(devicesSDKWrapper), std::move(services)));
    // Held weakly by the center, so the manager never reaches back into it: its last owner may let it go on any
    // thread, after the center itself has gone.
    notificationCenter->addObserver<BiometricsManager>(platform::kWindowWillCloseNotification,
                                                       manager->weak_from_this(),
                                                       [](BiometricsManager& self) { self.cancelAllLidTasks(); });
    return manager;
}

BiometricsManager::BiometricsManager(std::shared_ptr<platform::LAContext> laContext,
                                     std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDKWrapper, Services services)
    : laContext_(std::move(laContext)),
      devicesSDKWrapper_(std::move(devicesSDKWrapper)),
      metricsLogger_(std::move(services.metricsLogger)),
      log_(std::move(services.log)),
      basicSignalsHelper_(std::make_shared<velk::logger::VelkLogger>()),
      lid_(std::move(services.lid)),
      tasksQueue_(platform::DispatchQueue::create(kTasksQueueLabel)),
      deviceStateQueue_(platform::DispatchQueue::createWithOwnThreads(kDeviceStateQueueLabel)) {}

TouchIDState BiometricsManager::getTouchIDState(const Context* baseContext) {
    platform::assertOutsideWaitAllowed();
    std::optional<platform::Error> error;
    // A refusal that comes without an error also counts as accessible; past this point error is
    // therefore set and can be dereferenced.
    if (laContext_->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error) || !error) {
        return TouchIDState::of(TouchIDState::Case::touchIDAccessible);
    }
    switch (error->code()) {
        case platform::LAErrorBiometryLockout:
            return TouchIDState::of(TouchIDState::Case::touchIDLockedOut);
        case platform::LAErrorBiometryNotEnrolled:
            return TouchIDState::of(TouchIDState::Case::touchIDNotAdded);
        case platform::LAErrorBiometryNotAvailable:
            return TouchIDState::of(TouchIDState::Case::touchIDNotSupported);
        // A disconnected and an unpaired accessory give the caller the same keyboard state; only
        // the log entries tell the two apart.
        case platform::LAErrorBiometryDisconnected:
            VELK_LOG_ERROR(log_, "TouchID is paired but not connected",
                           "The device supports biometry only using a removable accessory, but the paired accessory "
                           "isn\u2019t connected.");
            return TouchIDState::of(TouchIDState::Case::touchIDNotAccessibleKeyboard);
        case platform::LAErrorBiometryNotPaired:
            VELK_LOG_ERROR(
                log_, "TouchID not paired",
                "The device supports biometry only using a removable accessory, but no accessory is paired.");
            return TouchIDState::of(TouchIDState::Case::touchIDNotAccessibleKeyboard);
        // A system cancel is ambiguous, so the lid decides. With the lid closed the state is the
        // clamshell one, which keeps lid tasks waiting; otherwise it is unknown with the error's
        // text, which lets them run.
        case platform::LAErrorSystemCancel:
            if (isInClamshellMode(baseContext))
                return TouchIDState::of(TouchIDState::Case::touchIDNotAccessibleClamshell);
            return TouchIDState::unknown(debugDescription(*error));
        default:
            return TouchIDState::unknown(debugDescription(*error));
    }
}

void BiometricsManager::readTouchIDState(std::shared_ptr<const Context> baseContext,
                                         std::function<void(TouchIDState)> completion) {
    // The closure owns the manager and the context, because the read happens after the caller has
    // returned and either could otherwise be gone by then.
    deviceStateQueue_->async([self = shared_from_this(), baseContext = std::move(baseContext),
                              answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))] {
        answer(self->getTouchIDState(baseContext.get()));
    });
}

void BiometricsManager::readClamshellMode(std::shared_ptr<const Context> baseContext,
                                          std::function<void(bool)> completion) {
    deviceStateQueue_->async([self = shared_from_this(), baseContext = std::move(baseContext),
                              answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))] {
        answer(self->isInClamshellMode(baseContext.get()));
    });
}

std::int64_t BiometricsManager::readClamshellState() const {
    return lid_->readLidState();
}

bool BiometricsManager::isInClamshellMode(const Context* baseContext) {
    platform::assertOutsideWaitAllowed();
    // This context lives on the stack and is handed to the metrics calls by address, with the
    // caller's context as its base.
    const Context context(ScenarioName::isInClamshellMode, baseContext);
    const std::int64_t state = readClamshellState();
    if (state == platform::LidReading::closed) return true;
    if (state == platform::LidReading::open) return false;
    const std::string number = std::to_string(state);
    // These three readings say nothing about the lid itself, so they are logged and tracked, and
    // the older test then decides. A reading of -2, for example, is tracked with the value
    // "error(-2)".
    if (state == platform::LidReading::noLoginManager || state == platform::LidReading::unreadable ||
        state == platform::LidReading::notABoolean) {
        VELK_LOG_ERROR(log_, kClamshellEvent, "Not able to determine clamshell mode " + number);
        metricsLogger_->trackEvent(UsageEventName::clamshellIORegistryAPI, "error",
                                   {{"value", "error(" + number + ")"}}, &context);
        // The older test: the system's own reason why biometry is unavailable.
        std::optional<platform::Error> error;
        // All conditions must hold: biometry refused, an error present, its code a system cancel,
        // and its description exactly one of the two texts. A system cancel worded in any other
        // way counts as not closed.
        if (!laContext_->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error) &&
            error && error->code() == platform::LAErrorSystemCancel &&
            (error->description() == kClosedLidTouchBarText || error->description() == kClosedLidTouchIDText)) {
            VELK_LOG_WARNING(log_, kClamshellEvent, "In clamshell mode using old detection logic");
            return true;
        }
        VELK_LOG_WARNING(log_, kClamshellEvent, "Not in clamshell mode after trying new and old methods");
        return false;
    }
    // A number outside the known readings skips the older test and counts as not closed. A reading
    // of 7 would be tracked as "unknownValue(7)", which keeps it apart from the "error(...)"
    // values above.
    VELK_LOG_ERROR(log_, kClamshellEvent, "Unknown error code in clamshell detection mode " + number);
    metricsLogger_->trackEvent(UsageEventName::clamshellIORegistryAPI, "error",
                               {{"value", "unknownValue(" + number + ")"}}, &context);
    return false;
}

void BiometricsManager::unlockTouchID(const Context* baseContext, std::function<void()> onSuccess,
                                      std::function<void(std::optional<platform::Error>)> onFailure) {
    // Shared rather than on the stack, because the reply arrives after this method has returned
    // and still tracks its event under this context.
    auto context = std::make_shared<Context>(ScenarioName::unlockTouchID, baseContext);
    metricsLogger_->trackEvent(UsageEventName::unlockTouchIDInitiated, "info", {}, context.get());
    // This policy also accepts the account password, unlike the biometrics-only one used for the
    // state checks, so it can succeed while the fingerprint reader is locked out.
    laContext_->evaluatePolicy(
        platform::LAPolicyDeviceOwnerAuthentication, kUnlockReason,
        [metrics = metricsLogger_, context, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](
            bool success, std::optional<platform::Error> error) {
            if (success) {
                metrics->trackEvent(UsageEventName::unlockTouchIDSucceeded, "info", {}, context.get());
                if (onSuccess) onSuccess();
                return;
            }
            // A failure without an error is tracked with code "0", and onFailure then receives an
            // empty optional.
            metrics->trackEvent(UsageEventName::unlockTouchIDFailed, "error",
                                {{"errorCode", error ? std::to_string(error->code()) : "0"}}, context.get());
            if (onFailure) onFailure(std::move(error));
        });
}

void BiometricsManager::addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol> task, const std::string& forKey) {
    // Assigning to a key already in use drops the earlier task without calling either of its
    // callbacks.
    tasksQueue_->async([self = shared_from_this(), task = std::move(task), forKey] { self->lidTasks_[forKey] = task; });
    updateLidCheckTimer();
}

void BiometricsManager::removeLidTask(const std::string& forKey) {
    // Erasing an unknown key does nothing, so removing a task that has already been drained is
    // harmless.
    tasksQueue_->async([self = shared_from_this(), forKey] { self->lidTasks_.erase(forKey); });
    updateLidCheckTimer();
}

void BiometricsManager::drainLidTasks(void (BiometricLidOpenTaskProtocol::*callback)()) {
    // Handing out the callbacks and clearing the table form one block on the serial queue, so no
    // task can be added between the two and lost. Each main-queue closure owns its task, which
    // therefore outlives the clearing. A callback that parks a task again puts it into the emptied
    // table.
    tasksQueue_->async([self = shared_from_this(), callback] {
        for (const auto& entry : self->lidTasks_) {
            platform::DispatchQueue::main()->async([task = entry.second, callback] { ((*task).*callback)(); });
        }
        self->lidTasks_.clear();
    });
    updateLidCheckTimer();
}

void BiometricsManager::runLidOpenTasks() {
    drainLidTasks(&BiometricLidOpenTaskProtocol::onLidOpen);
}

void BiometricsManager::cancelAllLidTasks() {
    drainLidTasks(&BiometricLidOpenTaskProtocol::onCancel);
}

void BiometricsManager::updateLidCheckTimer() {
    // Queued behind the change that preceded it, so it sees that change.
    tasksQueue_->async([self = shared_from_this()] {
        const bool running = !self->lidTasks_.empty();
        // Only a change between empty and filled touches the timer. With two tasks added, the
        // first turns the flag on and starts it, while the second finds true equal to true and
        // returns; the timer stops when the last task goes, not before.
        if (running == self->timerEnabled_) return;
        self->timerEnabled_ = running;
        if (running) {
            self->startLidCheckTimer();
        } else {
            self->stopLidCheckTimer();
        }
    });
}

void BiometricsManager::startLidCheckTimer() {
    // The timer field belongs to the main queue, hence the hop. Starts and stops are both posted
    // from the tasks queue, so they reach the main queue in the order in which the flag changed.
    // The weak pointer keeps a waiting start from prolonging the manager's life.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        // Replacing the pointer alone might leave an earlier timer ticking, so it is invalidated
        // first.
        if (self->lidCheckTimer_) self->lidCheckTimer_->invalidate();
        self->lidCheckTimer_ = platform::Timer::scheduledTimer<BiometricsManager>(
            kLidCheckInterval, platform::DispatchQueue::main(), weak,
            [](BiometricsManager& manager) { manager.lidCheckTick(); });
    });
}

void BiometricsManager::stopLidCheckTimer() {
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        // A stop can find no timer, for instance when it is called without a start before it.
        if (!self || !self->lidCheckTimer_) return;
        auto timer = std::move(self->lidCheckTimer_);
        self->lidCheckTimer_ = nullptr;
        timer->invalidate();
    });
}

// With a task parked and the lid closed, a tick reads the clamshell state and leaves the table
// alone; after the lid opens, the next reading, say touchIDAccessible, runs the tasks and the
// emptied table ends the ticking.
void BiometricsManager::lidCheckTick() {
    // One reading at a time: a bus slower than the tick skips ticks rather than piling reads up.
    if (lidCheckReading_) return;
    // Set before the read is queued and cleared in its answer, both on the main queue, so the flag
    // needs no lock.
    lidCheckReading_ = true;
    readTouchIDState(nullptr, platform::bindToOwner(weak_from_this(), [](BiometricsManager& self, TouchIDState state) {
                         self.lidCheckReading_ = false;
                         // A task also runs when Touch ID turns out unusable for another reason; its onLidOpen
                         // checks again.
                         if (state.value != TouchIDState::Case::touchIDNotAccessibleClamshell) self.runLidOpenTasks();
                     }));
}

}  // namespace quarnel
