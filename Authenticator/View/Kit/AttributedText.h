#pragma once

#include <QFont>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class QLabel;

namespace quarnel {

class NamedColor;

// Styled text for a label: runs of plain text, each optionally bold, coloured or a link. It is the only way
// rich text reaches a label: every run is escaped, so markup inside an org name or a host shows literally.
class AttributedText {
public:
    struct Run {
        QString text;
        bool bold = false;
        bool underline = false;
        const NamedColor* color = nullptr;
        std::optional<QUrl> link;
        // A size of its own, in pixels as the kit's text styles give sizes; none keeps the label's.
        std::optional<int> pixelSize;
    };

    AttributedText& append(QString text) {
        Run run;
        run.text = std::move(text);
        return append(std::move(run));
    }
    AttributedText& append(Run run) {
        runs_.push_back(std::move(run));
        return *this;
    }
    const std::vector<Run>& runs() const { return runs_; }

    // The text in plain runs with the first occurrence of each phrase (case-sensitive, found independently of the
    // others) in bold at the given size. A phrase that does not occur, as in a translation that words it
    // differently, leaves the text plain.
    static AttributedText boldingFirstOccurrences(const QString& text, const std::vector<QString>& phrases,
                                                  int pixelSize);
    QString plainText() const;

    // The paragraph's look: extra space between its lines in pixels, and the font the label takes.
    AttributedText& setLineSpacing(int pixels) {
        lineSpacing_ = pixels;
        return *this;
    }
    std::optional<int> lineSpacing() const { return lineSpacing_; }
    AttributedText& setFont(QFont font) {
        font_ = std::move(font);
        return *this;
    }
    const std::optional<QFont>& font() const { return font_; }

    // The runs as escaped HTML, colours resolved for the label; sets the label to rich text with it (and to the
    // text's font when it has one).
    QString html(const QLabel& label) const;
    void applyTo(QLabel& label) const;

private:
    std::vector<Run> runs_;
    std::optional<int> lineSpacing_;
    std::optional<QFont> font_;
};

}  // namespace quarnel
