#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace quarnel {

class NamedImage;
class StyledButton;

// A named image drawn side x side points by a label of that fixed size, sharp at the label's pixel ratio.
QLabel* makeImageLabel(const NamedImage& image, int side, const QString& objectName, QWidget* parent);

// The declarative screens' Back: "back" after the back arrow (16 x 16, centred), in the tertiary look.
StyledButton* makeBackButton(const QString& objectName, QWidget* parent);

}  // namespace quarnel
