// color.h - colour management: a picture's colours converted to sRGB.
#ifndef MORVELTA_READING_COLOR_H
#define MORVELTA_READING_COLOR_H

#include "reading/image.h"

#include <string>

namespace morvelta {

// Converts image's colours to sRGB from its ICC profile, else from its PNG
// gAMA (with cHRM, else sRGB's primaries), with a note; relative
// colorimetric, no black-point compensation. Untouched and without a note:
// no profile or gamma, a profile that describes sRGB, sRGB's own gamma, a
// PNG sRGB chunk. A profile that cannot be used leaves the pixels as they
// are (taken as sRGB), with a note. False only when memory runs out.
bool ConvertToSrgb(Image &image, std::string &error);

}  // namespace morvelta

#endif
