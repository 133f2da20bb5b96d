#pragma once

#include <QPlainTextEdit>

#include <memory>
#include <optional>

namespace quarnel {

class DescriptionTextView;

// A span of a text in UTF-16 code units, as QString counts.
struct TextRange {
    qsizetype position = 0;
    qsizetype length = 0;
    bool operator==(const TextRange&) const = default;
};

// Who decides about the description's changes and hears about its focus.
class DescriptionTextViewDelegate {
public:
    virtual ~DescriptionTextViewDelegate() = default;
    // Asked before a change replaces the range of the current text; a refused change is not made at all.
    virtual bool textViewShouldChangeTextInRange(DescriptionTextView& textView, TextRange range,
                                                 const QString& replacement) = 0;
    virtual bool textShouldBeginEditing(DescriptionTextView& textView) = 0;
    virtual bool textShouldEndEditing(DescriptionTextView& textView) = 0;
};

// A plain-text editor that asks its delegate before any change of its text, whatever proposes it: typing and
// deleting, an input method's commit, a paste or a drop. Focus in and out report the start and end of editing.
// Main thread only.
class DescriptionTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit DescriptionTextView(QWidget* parent = nullptr);
    ~DescriptionTextView() override;

    // Not owned: the delegate outlives the view (the window controller that holds it).
    void setDelegate(DescriptionTextViewDelegate* delegate) { delegate_ = delegate; }

    // The number of characters as the user sees them (extended grapheme clusters).
    static qsizetype graphemeCount(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Change {
        TextRange range;
        QString replacement;
    };
    // What the edit would do to the text, found by making it on a hidden copy; none when it changes nothing.
    std::optional<Change> proposedChange(const std::function<void(QPlainTextEdit&)>& edit);
    bool permits(const std::function<void(QPlainTextEdit&)>& edit);

    DescriptionTextViewDelegate* delegate_ = nullptr;
    std::unique_ptr<QPlainTextEdit> scratch_;
};

}  // namespace quarnel
