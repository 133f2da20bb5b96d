/*
 * Builds two widgets shared by the screens; each belongs to the parent passed in, or to the caller
 * when the parent is null.
 */
#include "Authenticator/View/Styles/ScreenParts.h"

#include <QLabel>

#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/ScreenKeys.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Styles/ButtonStyles.h"

namespace quarnel {

QLabel* makeImageLabel(const NamedImage& image, int side, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFixedSize(side, side);
    // At a pixel ratio of 2, a side of 40 asks for 80 x 80 pixels; scaled contents then fit
    // whatever size the icon returns to the label.
    label->setPixmap(image.icon().pixmap(QSize(side, side), label->devicePixelRatioF()));
    label->setScaledContents(true);
    return label;
}

StyledButton* makeBackButton(const QString& objectName, QWidget* parent) {
    auto* back = new StyledButton(ButtonStyles::tertiary(), localized("back"), parent);
    back->setObjectName(objectName);
    back->setLeadingIcon(TextIconModifier{Palette::icoBackArrowIa().name(), 16, 16, Qt::AlignVCenter});
    ScreenKeys::setRole(*back, ScreenKeys::Role::cancel);
    return back;
}

}  // namespace quarnel
