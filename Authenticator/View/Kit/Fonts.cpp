/*
 * Copies the application font and overrides only its size and weight, so the family stays the
 * desktop's.
 */
#include "Authenticator/View/Kit/Fonts.h"

#include <QGuiApplication>

namespace quarnel {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    auto font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace quarnel
