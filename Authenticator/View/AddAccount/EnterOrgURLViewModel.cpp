/*
 * Prepares the sign-in URL screen's texts, colours and prefilled address, and handles its actions.
 * Next and back are only reported through the handler, while openHelp acts by itself, using the
 * stored help address, metrics collector and log.
 */
#include "Authenticator/View/AddAccount/EnterOrgURLViewModel.h"

#include <QFile>
#include <utility>

#include "Authenticator/Utils/Logger.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/Url.h"
#include "Platform/Workspace.h"

namespace quarnel {

namespace {

// Builds a text of one run; linkText("back", false) gives a 16-pixel run in the hyperlink colour
// and leaves the run's underline at its default.
AttributedText linkText(const char* key, bool underlined) {
    AttributedText::Run run;
    run.text = localized(key);
    run.color = &Palette::hyperlinkColor();
    run.pixelSize = 16;
    if (underlined) run.underline = true;
    return AttributedText().append(std::move(run));
}

}  // namespace

std::string EnterOrgURLViewModel::defaultHelpAddress() {
    return VELK_SIGN_IN_URL_HELP_URL;
}

// adminConfig must not be null: it is dereferenced here for the prefill and not kept, whereas the
// log and the metrics collector are stored for openHelp.
EnterOrgURLViewModel::EnterOrgURLViewModel(std::shared_ptr<AdminConfigManagerProtocol> adminConfig,
                                           std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                           std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                           std::string helpAddress)
    : backgroundColor_(&Palette::backgroundColor()),
      backTitle_(linkText("back", false)),
      backImage_(QFile::exists(Palette::icoBackArrowIa().resourcePath()) ? Palette::icoBackArrowIa().icon() : QIcon()),
      nextTitle_(localized("next")),
      nextBackgroundColor_(&Palette::primaryButtonColor()),
      helpTitle_(linkText("dontKnowYourSignInURL?", true)),
      formHeader_(localized("firstEnterYourSignInURL")),
      orgURLPrefill_(QString::fromStdString(adminConfig->userDefaults()->stringForKey(kOrgUrlKey).value_or(""))),
      log_(std::move(log)),
      metricsLogger_(std::move(metricsLogger)),
      helpAddress_(std::move(helpAddress)) {}

void EnterOrgURLViewModel::next(const std::string& url) {
    if (handler) handler(EnterOrgURLResult::next(url));
}

void EnterOrgURLViewModel::back() {
    if (handler) handler(EnterOrgURLResult::back());
}

void EnterOrgURLViewModel::openHelp() {
    // An address that does not parse ends the call before the event is sent, so no click is
    // counted.
    const auto url = platform::Url::parse(helpAddress_);
    if (!url) return;
    metricsLogger_->trackEvent(UsageEventName::helpLinkClicked, "info", {}, nullptr);
    // The callback captures its own shared pointer to the log instead of this, so it can still
    // report a failure after the model is gone.
    platform::Workspace::open(*url, [log = log_](bool opened) {
        if (!opened) VELK_LOG_ERROR(log, "Link Clicked", "Not able to open help link in default browser");
    });
}

}  // namespace quarnel
