#pragma once

#include <QString>

#include <memory>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Platform/Workspace.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The restart screen: quit, or read how to restart Quarnel or update the operating system.
class RestartQuarnelViewModelProtocol {
public:
    virtual ~RestartQuarnelViewModelProtocol() = default;

    virtual QString title() const = 0;
    virtual QString message() const = 0;
    virtual QString quitTitle() const = 0;
    virtual QString restartHelpTitle() const = 0;
    virtual QString updateHelpTitle() const = 0;

    virtual void quit() = 0;
    virtual void openRestartHelp() = 0;
    virtual void openUpdateHelp() = 0;
};

// Acts itself: quitting records the usage event and asks the application to terminate; the help pages open in
// the browser through platform::Workspace (the screen does not wait), and a page that cannot be opened is logged.
class RestartQuarnelViewModel final : public RestartQuarnelViewModelProtocol {
public:
    // The help pages; build settings.
    static const char* const kRestartHelpURL;
    static const char* const kUpdateHelpURL;

    // An empty opener: the process's.
    RestartQuarnelViewModel(std::shared_ptr<ApplicationProtocol> application, platform::Workspace::Opener workspace,
                            std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                            std::shared_ptr<MetricsCollectorProtocol> metricsLogger);

    QString title() const override;
    QString message() const override;
    QString quitTitle() const override;
    QString restartHelpTitle() const override;
    QString updateHelpTitle() const override;

    void quit() override;
    void openRestartHelp() override;
    void openUpdateHelp() override;

    const std::shared_ptr<ApplicationProtocol> application;
    const platform::Workspace::Opener workspace;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger;

private:
    void open(const char* address, const char* failure);
};

}  // namespace quarnel
