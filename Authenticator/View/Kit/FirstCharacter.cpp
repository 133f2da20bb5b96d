/*
 * Upper-cases the part of a name before its first grapheme boundary, or gives an empty string when
 * there is none.
 */
#include "Authenticator/View/Kit/FirstCharacter.h"

#include <QTextBoundaryFinder>

namespace quarnel {

QString firstCharacterUppercased(const QString& name) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const auto end = finder.toNextBoundary();
    if (end <= 0) return {};
    return name.left(end).toUpper();
}

}  // namespace quarnel
