/*
 * Turns runs of styled text into the HTML that a QLabel shows. Each run is escaped and wrapped in
 * its own tags, the pieces are joined in order, and applyTo puts the result on the label. Colours
 * are written as fixed values, so a text must be applied again after a scheme change.
 */
#include "Authenticator/View/Kit/AttributedText.h"

#include <QLabel>

#include <algorithm>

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
        // Escaping first keeps the added tags intact: "a<b", a newline and "c" become
        // "a&lt;b<br>c".
        auto piece = run.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (run.color) {
            // Passing both values in one arg() call fills the markers together, so a "%1" in the
            // run's own text stays as it is.
            piece = QStringLiteral("<span style=\"color:%1\">%2</span>")
                        .arg(run.color->resolvedFor(&label).name(QColor::HexArgb), piece);
        }
        if (run.pixelSize) {
            piece = QStringLiteral("<span style=\"font-size:%1px\">%2</span>").arg(QString::number(*run.pixelSize), piece);
        }
        if (run.bold) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.underline) piece = QStringLiteral("<u>") + piece + QStringLiteral("</u>");
        if (run.link) {
            piece = QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(run.link->toString(QUrl::FullyEncoded).toHtmlEscaped(), piece);
        }
        html += piece;
    }
    if (lineSpacing_) {
        // The content is filled in last, so percent signs in it are not taken for markers.
        html = QStringLiteral("<p style=\"-qt-line-height-type:line-distance; line-height:%1px;\">%2</p>")
                   .arg(*lineSpacing_)
                   .arg(html);
    }
    return html;
}

AttributedText AttributedText::boldingFirstOccurrences(const QString& text, const std::vector<QString>& phrases,
                                                       int pixelSize) {
    // One flag per character lets overlapping phrases merge: "ab" and "bc" in "abcd" mark the
    // first three, giving a bold run "abc" and a plain run "d".
    std::vector<bool> bold(static_cast<std::size_t>(text.size()), false);
    for (const auto& phrase : phrases) {
        if (phrase.isEmpty()) continue;
        const auto at = text.indexOf(phrase, 0, Qt::CaseSensitive);
        if (at < 0) continue;
        std::fill(bold.begin() + at, bold.begin() + at + phrase.size(), true);
    }
    AttributedText attributed;
    // Each round takes the longest stretch with equal flags. It is at least one character long, so
    // the loop ends; an empty text gives no runs.
    for (qsizetype start = 0; start < text.size();) {
        const bool isBold = bold[static_cast<std::size_t>(start)];
        auto end = start;
        while (end < text.size() && bold[static_cast<std::size_t>(end)] == isBold) ++end;
        Run run;
        run.text = text.mid(start, end - start);
        run.bold = isBold;
        if (isBold) run.pixelSize = pixelSize;
        attributed.append(std::move(run));
        start = end;
    }
    return attributed;
}

void AttributedText::applyTo(QLabel& label) const {
    label.setTextFormat(Qt::RichText);
    // Without a font of its own the text leaves the label's font unchanged.
    if (font_) label.setFont(*font_);
    label.setText(html(label));
}

}  // namespace quarnel
