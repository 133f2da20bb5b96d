#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "VelkLogger/VelkLoggerProtocol.h"
#include "Authenticator/ViewController/WindowController.h"

namespace Ui {
class AboutWindowController;
}  // namespace Ui

namespace quarnel {

class TermsAndConditionsWindowController;

// The version line of the about window: read-only, no frame.
class HyperLinkTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit HyperLinkTextView(QWidget* parent = nullptr);
};

// A plain view the about window's interface file may use.
class AboutWindowView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// What the about window shows of the application and where its links go.
struct AboutWindowContent {
    std::string appName;
    std::string shortVersion;
    std::string bundleVersion;
    // The pages' addresses; one that is not a URL opens nothing.
    std::string termsURL;
    std::string privacyURL;
    std::string thirdPartyURL;

    // This build's: its name and versions, and the pages set when it was configured.
    static AboutWindowContent ofThisBuild();
};

// The about window: logo, name, version and build, and three links to the terms, privacy-policy and notices
// pages, which open in the desktop's browser. Main thread only.
class AboutWindowController : public WindowController {
    Q_OBJECT

public:
    explicit AboutWindowController(QWidget* parent = nullptr);
    ~AboutWindowController() override;

    QPointer<QLabel> logoImage;
    QPointer<QWidget> backgroundView;
    QPointer<HyperLinkTextView> versionTextView;
    QPointer<QLabel> appNameTextField;
    QPointer<QPushButton> termsAndConditionsButton;
    QPointer<QPushButton> privacyButton;
    QPointer<QPushButton> thirdPartyButton;
    // Never filled: the terms button opens the terms page.
    std::unique_ptr<TermsAndConditionsWindowController> termsAndConditionsWindowController;
    // Where a link that cannot be opened is logged; given by whoever shows the window.
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
    AboutWindowContent content = AboutWindowContent::ofThisBuild();

    void loadInterfaceFile() override;
    void windowDidLoad() override;

public Q_SLOTS:
    void displayTermsAndConditionsWindow();
    void openPrivacyLink();
    void openThirdPartyLink();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The version line, centred in "PrimaryTextColor" of the scheme in force.
    void showVersionLine();
    void open(const std::string& address, const char* failure);

    CompiledInterfaceFile<Ui::AboutWindowController> ui_;
};

}  // namespace quarnel
