#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace quarnel::uitest {

// WCAG 2's least contrast for text (large text: 24 px, or bold from 18.67 px, takes the controls' 3:1).
inline constexpr double kMinimumTextContrast = 4.5;
// WCAG 2's least contrast for controls' edges and for images that carry meaning.
inline constexpr double kMinimumGraphicContrast = 3.0;

// Problems with how the screen reads, one line each; empty when it reads well. In the light and the dark scheme at
// scale 1 and 2, for what the screen shows (hidden widgets, disabled controls, images marked decorative and what
// lies under another widget that fills itself are skipped):
//  - the text of every label, button and field stands out from the background behind it by kMinimumTextContrast;
//  - every mark a control draws beside its text (an icon, a chevron) and every image a label shows stands out by
//    kMinimumGraphicContrast, as does a button's edge where the button draws one;
//  - no two controls overlap (a control and what lies inside it excepted).
std::vector<std::string> readabilityProblems(QWidget& screen);

}  // namespace quarnel::uitest
