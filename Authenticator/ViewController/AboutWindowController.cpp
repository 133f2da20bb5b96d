/*
 * Fills the about window from a plain set of strings, AboutWindowContent, and turns its three link
 * buttons into page openings. loadInterfaceFile must run first, because windowDidLoad dereferences
 * the connected widgets without checking them. Name and version are read from `content` while the
 * window loads, whereas an address is read at the click that uses it. The version line is the one
 * part built again later, when the palette changes.
 */
#include "Authenticator/ViewController/AboutWindowController.h"

#include <QEvent>
#include <QTextCursor>
#include <QTextDocument>

#include "Authenticator/View/Kit/FocusIndicator.h"
#include "Platform/AppMetadata.h"
#include "Platform/Url.h"
#include "Platform/Workspace.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/ViewController/TermsAndConditionsWindowController.h"
#include "VelkLogger/VelkLoggerProtocol.h"
#include "ui_AboutWindow.h"

namespace quarnel {

namespace {

// The maker's logo.
const NamedImage& velkLogo() {
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const NamedImage image(QStringLiteral("VelkLogo"));
    return image;
}

void underline(QPushButton& button, const QString& title) {
    // font() gives a copy; changing only the underline keeps the family and size the button
    // already had.
    auto font = button.font();
    font.setUnderline(true);
    button.setFont(font);
    button.setText(title);
}

}  // namespace

HyperLinkTextView::HyperLinkTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without its own fill the viewport lets the window's background show through behind the
    // version text.
    viewport()->setAutoFillBackground(false);
}

AboutWindowContent AboutWindowContent::ofThisBuild() {
    // The values go into the fields by position and all six are strings, so two swapped entries
    // would still compile; keep this order equal to the declaration's.
    return {platform::AppMetadata::bundleName(), platform::AppMetadata::shortVersion(),
            platform::AppMetadata::buildNumber(),  VELK_TERMS_URL,
            VELK_PRIVACY_URL,                      VELK_THIRD_PARTY_URL};
}

AboutWindowController::AboutWindowController(QWidget* parent) : WindowController(parent) {}

// Defined here, where TermsAndConditionsWindowController is a complete type: the header only
// declares it, and the unique_ptr member needs the full type to delete it.
AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::loadInterfaceFile() {
    ui_.setUp(*this);
    logoImage = ui_->logoImage;
    backgroundView = ui_->backgroundView;
    versionTextView = ui_->versionTextView;
    appNameTextField = ui_->appNameTextField;
    termsAndConditionsButton = ui_->termsAndConditionsButton;
    privacyButton = ui_->privacyButton;
    thirdPartyButton = ui_->thirdPartyButton;
}

void AboutWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    const auto name = QString::fromStdString(content.appName);
    setWindowTitle(name);
    markDecorative(*logoImage);
    // Rendering for the window's pixel ratio keeps the logo sharp on high-density screens.
    logoImage->setPixmap(velkLogo().icon().pixmap(logoImage->size(), devicePixelRatioF()));
    underline(*termsAndConditionsButton, localized("termsAndConditions"));
    underline(*privacyButton, localized("privacyPolicy"));
    underline(*thirdPartyButton, localized("thirdPartyNotices"));
    setPlainText(*appNameTextField, name);
    backgroundView->setBackgroundRole(QPalette::Window);
    backgroundView->setAutoFillBackground(true);

    showVersionLine();
}

void AboutWindowController::showVersionLine() {
    // A palette change can arrive before the interface file has connected the view.
    if (!versionTextView) return;
    const auto version = localized("version") + QLatin1Char(' ') +
                         QString::fromStdString(AppMetadata::versionText(content.shortVersion, content.bundleVersion));
    auto& document = *versionTextView->document();
    // The line is rebuilt from nothing, since a second insert would otherwise follow the first
    // one.
    document.clear();
    QTextCursor cursor(&document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignCenter);
    cursor.setBlockFormat(centred);
    QTextCharFormat colour;
    // The colour is resolved to a fixed value and stored in the text itself, so it does not follow
    // a scheme change; changeEvent has to call this method again.
    colour.setForeground(Palette::primaryTextColor().resolvedFor(versionTextView));
    cursor.insertText(version, colour);
}

void AboutWindowController::changeEvent(QEvent* event) {
    WindowController::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) showVersionLine();
}

void AboutWindowController::open(const std::string& address, const char* failure) {
    const auto url = platform::Url::parse(address);
    if (!url) {
        VELK_LOG_ERROR(log, "URL", failure);
        return;
    }
    // The answer changes nothing.
    platform::Workspace::open(*url);
}

void AboutWindowController::displayTermsAndConditionsWindow() {
    open(content.termsURL, "failed to create URL for terms and conditions");
}

void AboutWindowController::openPrivacyLink() {
    open(content.privacyURL, "failed to create URL for privacy policy");
}

void AboutWindowController::openThirdPartyLink() {
    open(content.thirdPartyURL, "failed to create URL for third party files");
}

}  // namespace quarnel
