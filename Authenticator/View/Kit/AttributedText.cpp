#include "Authenticator/View/Kit/AttributedText.h"

#include <QLabel>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

QString AttributedText::plainText() const {
    QString text;
    for (const auto& run : runs_) text += run.text;
    return text;
}

QString AttributedText::html(const QLabel& label) const {
    QString html;
    for (const auto& run : runs_) {
        auto piece = run.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (run.color) {
            piece = QStringLiteral("<span style=\"color:%1\">%2</span>")
                        .arg(run.color->resolvedFor(&label).name(QColor::HexArgb), piece);
        }
        if (run.pointSize) {
            piece = QStringLiteral("<span style=\"font-size:%1pt\">%2</span>").arg(QString::number(*run.pointSize), piece);
        }
        if (run.bold) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.link) {
            piece = QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(run.link->toString(QUrl::FullyEncoded).toHtmlEscaped(), piece);
        }
        html += piece;
    }
    if (lineSpacing_) {
        html = QStringLiteral("<p style=\"-qt-line-height-type:line-distance; line-height:%1px;\">%2</p>")
                   .arg(*lineSpacing_)
                   .arg(html);
    }
    return html;
}

void AttributedText::applyTo(QLabel& label) const {
    label.setTextFormat(Qt::RichText);
    if (font_) label.setFont(*font_);
    label.setText(html(label));
}

}  // namespace quarnel
