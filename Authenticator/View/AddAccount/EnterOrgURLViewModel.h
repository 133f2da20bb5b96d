#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/View/Kit/AttributedText.h"
#include "Authenticator/View/Kit/Palette.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The sign-in URL screen's answer: next with the field's text exactly as typed (the flow trims and checks it),
// or back.
struct EnterOrgURLResult {
    enum class Kind { next, back };
    Kind kind = Kind::back;
    std::string url;

    static EnterOrgURLResult next(std::string url) { return {Kind::next, std::move(url)}; }
    static EnterOrgURLResult back() { return {Kind::back, {}}; }
    bool operator==(const EnterOrgURLResult&) const = default;
};

class EnterOrgURLViewModelProtocol {
public:
    virtual ~EnterOrgURLViewModelProtocol() = default;
    virtual const NamedColor& backgroundColor() const = 0;
    virtual const AttributedText& backTitle() const = 0;
    virtual const QIcon& backImage() const = 0;
    virtual const QString& nextTitle() const = 0;
    virtual const NamedColor& nextBackgroundColor() const = 0;
    virtual const AttributedText& helpTitle() const = 0;
    virtual const QString& formHeader() const = 0;
    // The administrator's "Quarnel.OrgUrl", read when the model was made; empty when there is none.
    virtual const QString& orgURLPrefill() const = 0;
    virtual void next(const std::string& url) = 0;
    virtual void back() = 0;
    // Opens the page about finding one's sign-in URL in the browser.
    virtual void openHelp() = 0;
};

// The sign-in URL screen's texts and its help link. The help page's address is a build setting, by default the
// page shipped with the application.
class EnterOrgURLViewModel : public EnterOrgURLViewModelProtocol {
public:
    static constexpr const char* kOrgUrlKey = "Quarnel.OrgUrl";

    // The build's help page.
    static std::string defaultHelpAddress();

    EnterOrgURLViewModel(std::shared_ptr<AdminConfigManagerProtocol> adminConfig,
                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                         std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                         std::string helpAddress = defaultHelpAddress());

    const NamedColor& backgroundColor() const override { return *backgroundColor_; }
    const AttributedText& backTitle() const override { return backTitle_; }
    const QIcon& backImage() const override { return backImage_; }
    const QString& nextTitle() const override { return nextTitle_; }
    const NamedColor& nextBackgroundColor() const override { return *nextBackgroundColor_; }
    const AttributedText& helpTitle() const override { return helpTitle_; }
    const QString& formHeader() const override { return formHeader_; }
    const QString& orgURLPrefill() const override { return orgURLPrefill_; }
    void next(const std::string& url) override;
    void back() override;
    // Sends the "helpLinkClicked" event, then hands the page to the browser on a worker (starting it may take a
    // moment); a page that cannot be handed over is logged and the user is told so.
    void openHelp() override;

    std::function<void(EnterOrgURLResult)> handler;

private:
    const NamedColor* backgroundColor_;
    AttributedText backTitle_;
    QIcon backImage_;
    QString nextTitle_;
    const NamedColor* nextBackgroundColor_;
    AttributedText helpTitle_;
    QString formHeader_;
    QString orgURLPrefill_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const std::string helpAddress_;
};

}  // namespace quarnel
