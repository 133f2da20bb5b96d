/*
 * Builds the sentence that sends the user back to the application.
 */
#include "Authenticator/View/SignIn/AccountVerifiedViewModel.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

QString replacingAppName(QString text, const QString& appName) {
    return text.replace(QStringLiteral("<appname>"), appName, Qt::CaseSensitive);
}

QString AccountVerifiedViewModel::returnToAppText() const {
    // The lookup comes first because the marker is also part of the key; replacing it earlier
    // would change the key.
    return replacingAppName(localized("returnTo<appname>ToContinue"), QString::fromStdString(appName_));
}

}  // namespace quarnel
