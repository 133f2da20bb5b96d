#include "Authenticator/View/Kit/MeasuredLabel.h"

#include <QHash>
#include <QMargins>
#include <QStyle>
#include <functional>

namespace quarnel {

namespace {

enum class Measure { sizeHint, minimumSizeHint, heightForWidth };

// Everything QLabel's measurement of its text reads, with the measure asked for.
struct MeasureKey {
    QString text;
    QString fontKey;
    const QStyle* style;
    Qt::TextFormat format;
    Qt::Alignment alignment;
    QMargins contentsMargins;
    int frameWidth;
    int margin;
    int indent;
    int maximumWidth;
    int dpi;
    bool hasBuddy;
    Measure measure;
    int width;

    bool operator==(const MeasureKey& other) const = default;
};

size_t qHash(const MeasureKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.text, key.fontKey, key.format, key.alignment.toInt(), key.contentsMargins.left(),
                      key.contentsMargins.top(), key.contentsMargins.right(), key.contentsMargins.bottom(),
                      key.frameWidth, key.margin, key.indent, key.maximumWidth, key.dpi, key.hasBuddy,
                      static_cast<int>(key.measure), key.width);
}

// A screen's texts are few; a label whose text changes often (a counter, a name being typed) must not grow the
// table without end, so it starts again when full.
constexpr qsizetype kMaximumEntries = 1024;

QSize measured(const QLabel& label, Measure measure, int width, const std::function<QSize()>& measureNow) {
    // Only wrapped text is worth keeping: an unwrapped line is measured in one pass, an image not at all.
    if (!label.wordWrap() || label.text().isEmpty()) return measureNow();
    // The style's polish may set the font or the margins: the key is read after it, as QLabel measures.
    label.ensurePolished();
    static auto* answers = new QHash<MeasureKey, QSize>();
    const MeasureKey key{label.text(),
                         label.font().key(),
                         label.style(),
                         label.textFormat(),
                         label.alignment(),
                         label.contentsMargins(),
                         label.frameWidth(),
                         label.margin(),
                         label.indent(),
                         label.maximumWidth(),
                         label.logicalDpiY(),
                         label.buddy() != nullptr,
                         measure,
                         width};
    if (const auto found = answers->constFind(key); found != answers->constEnd()) return *found;
    if (answers->size() >= kMaximumEntries) answers->clear();
    const auto answer = measureNow();
    answers->insert(key, answer);
    return answer;
}

}  // namespace

QSize MeasuredLabel::sizeHint() const {
    return measured(*this, Measure::sizeHint, 0, [this] { return QLabel::sizeHint(); });
}

QSize MeasuredLabel::minimumSizeHint() const {
    return measured(*this, Measure::minimumSizeHint, 0, [this] { return QLabel::minimumSizeHint(); });
}

int MeasuredLabel::heightForWidth(int width) const {
    return measured(*this, Measure::heightForWidth, width,
                    [this, width] { return QSize(0, QLabel::heightForWidth(width)); })
        .height();
}

}  // namespace quarnel
