#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace quarnel::uitest {

// What a keyboard and screen-reader user needs of a screen, one line per problem (hidden widgets are skipped):
//  - every control that Tab reaches draws a focus indicator when it has the focus, in the light and the dark
//    scheme at scale 1 and 2: pixels of the control, or of the frame just around it, that change by at least
//    3:1 when it takes the focus, as many as a one-point line along its shorter sides;
//  - every control that Tab reaches, and every image a label shows that is not marked decorative, has an
//    accessible name.
std::vector<std::string> focusAndNameProblems(QWidget& screen);

}  // namespace quarnel::uitest
