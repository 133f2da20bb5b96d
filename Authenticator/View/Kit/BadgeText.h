#pragma once

#include <QString>

namespace quarnel {

// The text of a one-letter badge: the first character as the user sees it (the first grapheme cluster, so an
// accented letter or an emoji sequence stays whole), upper-cased with the full mapping ("ß" gives "SS"). The
// empty text gives the empty text.
QString badgeText(const QString& text);

}  // namespace quarnel
