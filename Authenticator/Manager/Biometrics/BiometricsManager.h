#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/LidState.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/LocalNotificationCenter.h"
#include "Platform/Timer.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The device-SDK wrapper; the biometrics manager only holds it.
class DevicesSDKWrapperProtocol;

// Whether Touch ID (here: the fingerprint reader) can be used, and if not, why.
struct TouchIDState {
    enum class Case {
        touchIDStateUnknown,
        touchIDNotSupported,
        touchIDNotAccessibleKeyboard,
        touchIDNotAdded,
        touchIDLockedOut,
        touchIDNotAccessibleClamshell,
        touchIDAccessible,
    };

    Case value = Case::touchIDStateUnknown;
    // The error's debug description; only touchIDStateUnknown carries one.
    std::string unknownDescription;

    static TouchIDState unknown(std::string description) { return {Case::touchIDStateUnknown, std::move(description)}; }
    static TouchIDState of(Case value) { return {value, {}}; }
    bool operator==(const TouchIDState&) const = default;
};

// Something a flow does once the lid is open again: exactly one of the two runs, or neither when the task is
// removed or replaced.
class BiometricLidOpenTaskProtocol {
public:
    virtual ~BiometricLidOpenTaskProtocol() = default;
    virtual void onLidOpen() = 0;
    virtual void onCancel() = 0;
};

class BiometricLidOpenTask : public BiometricLidOpenTaskProtocol {
public:
    BiometricLidOpenTask(std::function<void()> lidOpen, std::function<void()> cancel)
        : lidOpen_(std::move(lidOpen)), cancel_(std::move(cancel)) {}
    void onLidOpen() override {
        if (lidOpen_) lidOpen_();
    }
    void onCancel() override {
        if (cancel_) cancel_();
    }

private:
    std::function<void()> lidOpen_;
    std::function<void()> cancel_;
};

class BiometricManagerProtocol {
public:
    virtual ~BiometricManagerProtocol() = default;
    // Reads that may wait on the system bus (the fingerprint daemon, logind): off the main queue only.
    virtual TouchIDState getTouchIDState(const Context* baseContext) = 0;
    // The same reads for the main queue: each runs where it may wait, and its one answer comes on the main queue.
    // An implementation whose reads never wait (a test's) may keep these, which read and answer at once.
    virtual void readTouchIDState(std::shared_ptr<const Context> baseContext,
                                  std::function<void(TouchIDState)> completion);
    virtual void readClamshellMode(std::shared_ptr<const Context> baseContext, std::function<void(bool)> completion);
    // Exactly one callback runs, later, on the queue where the authentication answers (not the main queue).
    virtual void unlockTouchID(const Context* baseContext, std::function<void()> onSuccess,
                               std::function<void(std::optional<platform::Error>)> onFailure) = 0;
    virtual bool isInClamshellMode(const Context* baseContext) = 0;
    virtual void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol> task, const std::string& forKey) = 0;
    virtual void removeLidTask(const std::string& forKey) = 0;
};

// Touch ID's state, the lid, device-owner authentication and the tasks that wait for the lid to open.
//
// Threads: the lid tasks and whether the lid check should run live on the serial queue
// "com.velk.macos.biometrics.open-lid-tasks"; the lid-check timer lives on the main queue; task callbacks run on
// the main queue. getTouchIDState and isInClamshellMode run on the caller's thread, never the main queue (they
// wait on the system bus); readTouchIDState and readClamshellMode run them on the serial queue
// "com.velk.macos.biometrics.device-state", whose thread is its own (the reads wait on fprintd and logind), and
// answer on the main queue, and so does the lid check.
class BiometricsManager : public BiometricManagerProtocol, public std::enable_shared_from_this<BiometricsManager> {
public:
    static constexpr const char* kTasksQueueLabel = "com.velk.macos.biometrics.open-lid-tasks";
    static constexpr const char* kDeviceStateQueueLabel = "com.velk.macos.biometrics.device-state";
    static constexpr std::chrono::seconds kLidCheckInterval{1};

    // What the manager works with besides its context, handed in by its maker.
    struct Services {
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::unique_ptr<const platform::LidStateReader> lid;
        platform::LocalNotificationCenter* notificationCenter = nullptr;

        // The given collector and logger, logind's lid and the default notification center.
        static Services onThisDesktop(std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                      std::shared_ptr<velk::logger::VelkLoggerProtocol> log);
    };

    // Made through make(): the manager observes window-will-close, held weakly.
    static std::shared_ptr<BiometricsManager> make(std::shared_ptr<platform::LAContext> laContext,
                                                   std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDKWrapper,
                                                   Services services);
    BiometricsManager(const BiometricsManager&) = delete;
    BiometricsManager& operator=(const BiometricsManager&) = delete;

    TouchIDState getTouchIDState(const Context* baseContext) override;
    void readTouchIDState(std::shared_ptr<const Context> baseContext,
                          std::function<void(TouchIDState)> completion) override;
    void readClamshellMode(std::shared_ptr<const Context> baseContext, std::function<void(bool)> completion) override;
    void unlockTouchID(const Context* baseContext, std::function<void()> onSuccess,
                       std::function<void(std::optional<platform::Error>)> onFailure) override;
    bool isInClamshellMode(const Context* baseContext) override;

    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol> task, const std::string& forKey) override;
    void removeLidTask(const std::string& forKey) override;
    // Runs every parked task's onLidOpen (the lid-check timer calls it).
    virtual void runLidOpenTasks();
    // Runs every parked task's onCancel (any window closing calls it).
    virtual void cancelAllLidTasks();
    virtual void updateLidCheckTimer();
    virtual void startLidCheckTimer();
    virtual void stopLidCheckTimer();

    // logind's lid reading: 1 closed, 0 open, -1, -2, -99 unreadable.
    std::int64_t readClamshellState() const;

    const std::shared_ptr<platform::LAContext>& laContext() const { return laContext_; }
    const std::shared_ptr<DevicesSDKWrapperProtocol>& devicesSDKWrapper() const { return devicesSDKWrapper_; }
    // The serial queue that holds the lid tasks.
    const std::shared_ptr<platform::DispatchQueue>& tasksQueue() const { return tasksQueue_; }
    // The serial queue where the device states are read.
    const std::shared_ptr<platform::DispatchQueue>& deviceStateQueue() const { return deviceStateQueue_; }
    const velk::sdk::QuarnelBasicSignalsHelperProtocol& basicSignalsHelper() const { return basicSignalsHelper_; }

protected:
    BiometricsManager(std::shared_ptr<platform::LAContext> laContext,
                      std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDKWrapper, Services services);

private:
    // Empties the task table, handing each task's callback to the main queue.
    void drainLidTasks(void (BiometricLidOpenTaskProtocol::*callback)());
    void lidCheckTick();

    const std::shared_ptr<platform::LAContext> laContext_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDKWrapper_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const velk::sdk::QuarnelBasicSignalsHelper basicSignalsHelper_;  // over a logger of its own, without destinations
    const std::unique_ptr<const platform::LidStateReader> lid_;
    const std::shared_ptr<platform::DispatchQueue> tasksQueue_;
    // The device reads: one at a time, so a slow bus holds one thread of the pool at most.
    const std::shared_ptr<platform::DispatchQueue> deviceStateQueue_;
    std::map<std::string, std::shared_ptr<BiometricLidOpenTaskProtocol>> lidTasks_;  // on tasksQueue_ only
    bool timerEnabled_ = false;                                                      // on tasksQueue_ only
    std::shared_ptr<platform::Timer> lidCheckTimer_;                                 // on the main queue only
    bool lidCheckReading_ = false;                                                   // on the main queue only
};

}  // namespace quarnel
