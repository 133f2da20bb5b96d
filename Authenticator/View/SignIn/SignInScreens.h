#pragma once

class QLabel;

namespace quarnel {

class Image;

// Makes the sign-in road's screens known to the interface-file loader. Call once on the main thread before the
// first of them is shown.
void registerSignInScreens();

// Shows a decoded picture in an image label, scaled into the label's size; the empty image leaves it empty.
void showImage(QLabel& imageView, const Image& image);

}  // namespace quarnel
