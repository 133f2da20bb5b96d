/*
 * Lays out a title, a detail text and a button in one column and fills them according to the
 * LaunchWait given to show. launchWaitTexts picks the text keys, localized resolves them, and a
 * flag decides whether the path goes into the detail. The button only runs the callback; the view
 * changes when its owner calls show again.
 */
#include "Authenticator/View/Launch/LaunchWaitingView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Authenticator/View/Kit/Fonts.h"
#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

constexpr int kWaitingMargin = 40;
constexpr int kWaitingSpacing = 16;

struct LaunchWaitTexts {
    const char* title;
    const char* detail;  // takes the path as %1 where namesPath
    bool namesPath = false;
};

// The two file refusals share a title and differ in the detail, which names the file in both.
LaunchWaitTexts launchWaitTexts(LaunchWait wait) {
    switch (wait) {
        case LaunchWait::openingKeychain:
            return {"launchWaitingOpeningKeychainTitle", "launchWaitingOpeningKeychain"};
        case LaunchWait::keychainLocked:
            return {"launchWaitingKeychainLockedTitle", "keychainUnavailableTryAgain"};
        case LaunchWait::noSecretService:
            return {"launchWaitingNoSecretServiceTitle", "launchWaitingNoSecretService"};
        case LaunchWait::keychainFileRefused:
            return {"launchWaitingKeychainFileRefusedTitle", "launchWaitingKeychainFileRefused", true};
        case LaunchWait::keychainKeyFileRefused:
            return {"launchWaitingKeychainFileRefusedTitle", "launchWaitingKeychainKeyFileRefused", true};
        case LaunchWait::diskFull:
            return {"launchWaitingDiskFullTitle", "launchWaitingDiskFull", true};
        case LaunchWait::folderRefusesWrites:
            return {"launchWaitingFolderRefusesWritesTitle", "dataFolderUnwritableTryAgain"};
    }
    // Reached only by a value outside the enumeration; it gets the opening texts, so the keys are
    // never null.
    return {"launchWaitingOpeningKeychainTitle", "launchWaitingOpeningKeychain"};
}

QLabel* makeWaitingLabel(const QString& name, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Paths come from the user's file system: never read as rich text.
    label->setTextFormat(Qt::PlainText);
    // Lets the user select and copy a path named in the text.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

LaunchWaitingView::LaunchWaitingView(std::function<void()> tryAgain, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("launchWaiting"));
    title_ = makeWaitingLabel(QStringLiteral("launchWaitingTitle"), systemFont(20, QFont::DemiBold), this);
    detail_ = makeWaitingLabel(QStringLiteral("launchWaitingDetail"), systemFont(14), this);
    tryAgain_ = new QPushButton(localized("launchWaitingTryAgain"), this);
    tryAgain_->setObjectName(QStringLiteral("launchWaitingTryAgain"));
    // The callback moves into the connection and lives as long as it does. An empty std::function
    // would throw when called, hence the check.
    connect(tryAgain_, &QPushButton::clicked, this, [tryAgain = std::move(tryAgain)] {
        if (tryAgain) tryAgain();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kWaitingMargin, kWaitingMargin, kWaitingMargin, kWaitingMargin);
    layout->setSpacing(kWaitingSpacing);
    // The stretches of 1 above and 2 below share the spare height: of 300 spare pixels, 100 go
    // above the title and 200 below the button.
    layout->addStretch(1);
    layout->addWidget(title_);
    layout->addWidget(detail_);
    layout->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    // Comes last because show writes to both labels and the button, which have to exist by then;
    // it also leaves the button hidden at the start.
    show(LaunchWait::openingKeychain);
}

void LaunchWaitingView::show(LaunchWait wait, const QString& path) {
    const auto texts = launchWaitTexts(wait);
    title_->setText(localized(texts.title));
    // Where the text names no path, a path passed in is ignored.
    detail_->setText(texts.namesPath ? localized(texts.detail, path) : localized(texts.detail));
    // Copied from the labels after they are set, so assistive tools get the same resolved texts,
    // path included.
    setAccessibleName(title_->text());
    setAccessibleDescription(detail_->text());
    // Nothing to try again while the first look is under way.
    tryAgain_->setVisible(wait != LaunchWait::openingKeychain);
}

}  // namespace quarnel
