#pragma once

#include <QString>

namespace quarnel {

// The first character of a name as the user sees it (one grapheme cluster: a letter with its combining marks, a
// whole emoji sequence), upper-cased with the full case mapping ("ß" gives "SS"). Empty for an empty name. Shown
// in the round badges that stand for an application or account without a picture.
QString firstCharacterUppercased(const QString& name);

}  // namespace quarnel
