/*
 * Hands an address to the desktop and reports a failure in a message that does not block, so the
 * calls return before the user has answered. A failure takes the same steps whether the address
 * does not parse or nothing opens it: the caller's callback first, then the message. The help page
 * lookup yields an address in the form openLink takes.
 */
#include "Authenticator/View/Kit/OpenLink.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <utility>

#include "Authenticator/View/Kit/Texts.h"
#include "Platform/AppMetadata.h"
#include "Platform/Bundle.h"
#include "Platform/Url.h"
#include "Platform/Workspace.h"

namespace quarnel {

namespace {

void tellLinkFailed(const QString& address, QWidget* context) {
    tellUser(localized("linkCouldntBeOpened", address), context);
}

}  // namespace

void openLink(const QString& address, QWidget* context, std::function<void()> onFailure) {
    const auto url = platform::Url::parse(address.toStdString());
    if (!url) {
        if (onFailure) onFailure();
        tellLinkFailed(address, context);
        return;
    }
    // The answer may come after the caller's string and widget are gone, so the address is copied
    // and the widget is watched by a QPointer, which then reads null.
    platform::Workspace::open(*url, [address, context = QPointer<QWidget>(context),
                                     onFailure = std::move(onFailure)](bool opened) {
        if (opened) return;
        if (onFailure) onFailure();
        tellLinkFailed(address, context.data());
    });
}

void tellUser(const QString& message, QWidget* context) {
    QWidget* parent = context ? context->window() : QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(platform::AppMetadata::bundleName()),
                                message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("TellUserMessage"));
    // Left to itself the box guesses the format, and an address containing tags would be shown as
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // open() returns at once, so the box has to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString helpPageAddress(const char* configured, const char* name) {
    // An empty configured address counts as none.
    if (configured && *configured) return QString::fromUtf8(configured);
    const auto shipped = platform::Bundle::main().pathForResource(name, "html", "help");
    const auto path = shipped ? QString::fromStdString(shipped->string())
                              : QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/../share/quarnel/help/") + QString::fromUtf8(name) +
                                                QStringLiteral(".html"));
    // Full encoding turns a space in the path into %20.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

}  // namespace quarnel
