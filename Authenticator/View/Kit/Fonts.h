#pragma once

#include <QFont>

namespace quarnel {

// The desktop's general font (the application font) at a size in logical pixels and a weight. The kit's
// "system font of size 16, medium weight" is systemFont(16, QFont::Medium).
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

}  // namespace quarnel
