#include "Authenticator/View/SignIn/AccountVerifiedViewModel.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

QString AccountVerifiedViewModel::returnToAppText() const {
    // A plain replacement: the name is not a format argument, so a "%1" inside it stays as it is.
    return localized("returnTo<appname>ToContinue")
        .replace(QStringLiteral("<appname>"), QString::fromStdString(appName_), Qt::CaseSensitive);
}

}  // namespace quarnel
