#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace quarnel {

class NamedColor;

// The text metrics the declarative screens share: headings and body text.
struct TextMetrics {
    static constexpr int kHeadingSize = 28;
    static constexpr QFont::Weight kHeadingWeight = QFont::DemiBold;
    static constexpr int kBodySize = 17;
    static constexpr QFont::Weight kBodyWeight = QFont::Normal;

    static QFont heading();
    static QFont body();
};

// A heading: the label takes the font.
struct Heading1 {
    QFont font;
    void apply(QLabel& label) const;
};

// Body text: the label takes the font, wraps, and takes all the width it is given, its lines on the leading edge.
struct Paragraph {
    QFont font;
    void apply(QLabel& label) const;
};

// Text of a size in a named colour (regular weight); the colour follows the scheme the label is drawn in. An
// unknown colour name leaves the label's colour alone.
struct TextStyleModifier {
    qreal fontSize = 0;
    QString colorKey;
    void apply(QLabel& label) const;
};

// An image in front of a text, in one row: the image named iconKey stretched to iconWidth x iconHeight, aligned
// in the row by iconAlignment (Qt::AlignTop, Qt::AlignVCenter or Qt::AlignBottom); the text in the body font of
// size 16. Buttons take it as their label (StyledButton::setLeadingIcon).
struct TextIconModifier {
    static constexpr int kTextSize = 16;

    QString iconKey;
    qreal iconWidth = 0;
    qreal iconHeight = 0;
    Qt::Alignment iconAlignment = Qt::AlignVCenter;
};

// Draws the widget's text (QPalette::WindowText and ButtonText) in a named colour under whatever scheme the
// widget is drawn in, now and after every change of scheme.
void setNamedTextColor(QWidget& widget, const NamedColor& color);

}  // namespace quarnel
