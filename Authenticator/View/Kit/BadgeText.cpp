/*
 * Takes the text up to the first grapheme boundary, or all of it if none is found, and upper-cases
 * it.
 */
#include "Authenticator/View/Kit/BadgeText.h"

#include <QTextBoundaryFinder>

namespace quarnel {

QString badgeText(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const auto end = graphemes.toNextBoundary();
    return text.left(end > 0 ? end : text.size()).toUpper();
}

}  // namespace quarnel
