/*
 * Asks the delegate about an edit before it touches the text, by making the edit first on a
 * scratch editor. The key, input-method and paste handlers each hand `permits` a function that
 * repeats their edit on the scratch copy; proposedChange compares the texts before and after and
 * reduces the difference to one replaced span. Only on a yes does the base class handle the real
 * event. Calls such as clear() or setPlainText() from code do not pass through these handlers.
 */
#include "Authenticator/ViewController/DescriptionTextView.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBoundaryFinder>

namespace quarnel {

DescriptionTextView::DescriptionTextView(QWidget* parent) : QPlainTextEdit(parent) {}

DescriptionTextView::~DescriptionTextView() = default;

// Counts the boundaries after position 0; the finder answers -1 at the end, which stops the loop.
// An "a" followed by "e" and a combining accent is three code units with boundaries at 1 and 3, so
// the count is 2; empty text gives 0.
qsizetype DescriptionTextView::graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

std::optional<DescriptionTextView::Change> DescriptionTextView::proposedChange(
    const std::function<void(QPlainTextEdit&)>& edit) {
    if (!scratch_) {
        scratch_ = std::make_unique<QPlainTextEdit>();
        scratch_->setUndoRedoEnabled(false);
    }
    const auto before = toPlainText();
    scratch_->setPlainText(before);
    const auto cursor = textCursor();
    auto copy = scratch_->textCursor();
    // Anchor first, then position with KeepAnchor, so the copy has the same selection in the same
    // direction and the edit replaces the same characters.
    copy.setPosition(cursor.anchor());
    copy.setPosition(cursor.position(), QTextCursor::KeepAnchor);
    scratch_->setTextCursor(copy);
    edit(*scratch_);
    const auto after = scratch_->toPlainText();
    if (after == before) return std::nullopt;

    // The one replaced span: what lies between the common start and the common end.
    qsizetype prefix = 0;
    const auto shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix. From "aa" to "aaa" the prefix is 2, so the suffix
    // stays 0 and the change is {2, 0} with "a"; without the bound the length would come out as
    // -2.
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    // From "abcd" to "abXd" the prefix is 2 and the suffix 1, which gives the range {2, 1} and the
    // replacement "X".
    return Change{{prefix, before.size() - prefix - suffix}, after.mid(prefix, after.size() - prefix - suffix)};
}

bool DescriptionTextView::permits(const std::function<void(QPlainTextEdit&)>& edit) {
    if (!delegate_) return true;
    const auto change = proposedChange(edit);
    // An edit that leaves the text alone, such as moving the caret, is allowed without a question.
    return !change || delegate_->textViewShouldChangeTextInRange(*this, change->range, change->replacement);
}

void DescriptionTextView::keyPressEvent(QKeyEvent* event) {
    const bool allowed = permits([event](QPlainTextEdit& copy) {
        QKeyEvent same(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                       static_cast<quint16>(event->count()));
        QCoreApplication::sendEvent(&copy, &same);
    });
    if (allowed) return QPlainTextEdit::keyPressEvent(event);
    // An ignored key event would travel on to the parent widget; accepting it ends the refused key
    // here.
    event->accept();
}

void DescriptionTextView::inputMethodEvent(QInputMethodEvent* event) {
    const bool allowed = permits([event](QPlainTextEdit& copy) {
        QInputMethodEvent same(event->preeditString(), event->attributes());
        same.setCommitString(event->commitString(), event->replacementStart(), event->replacementLength());
        QCoreApplication::sendEvent(&copy, &same);
    });
    if (allowed) return QPlainTextEdit::inputMethodEvent(event);
    // The preedit may go; the refused commit does not.
    QInputMethodEvent withoutCommit(QString(), {});
    QPlainTextEdit::inputMethodEvent(&withoutCommit);
    event->accept();
}

void DescriptionTextView::insertFromMimeData(const QMimeData* source) {
    // Only plain text is ever inserted, so the copy inserts the same.
    const auto text = source ? source->text() : QString();
    if (permits([&text](QPlainTextEdit& copy) { copy.insertPlainText(text); })) {
        QPlainTextEdit::insertFromMimeData(source);
    }
}

void DescriptionTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    // The answer is dropped: the focus has already moved, so the delegate is told but cannot
    // prevent it.
    if (delegate_) (void)delegate_->textShouldBeginEditing(*this);
}

void DescriptionTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (delegate_) (void)delegate_->textShouldEndEditing(*this);
}

}  // namespace quarnel
