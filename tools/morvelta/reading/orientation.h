// orientation.h - what an EXIF block says, and the picture turned as its
// orientation says.
#ifndef MORVELTA_READING_ORIENTATION_H
#define MORVELTA_READING_ORIENTATION_H

#include "reading/image.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvelta {

// What ReadImage takes from an EXIF block (a TIFF structure, either byte
// order) when the reader found them nowhere else: the orientation (tag
// 0x0112) and the density (0x011A, 0x011B, 0x0128) of its first image.
// Every offset is checked against size; a damaged block gives what was
// read before the damage.
struct ExifFacts {
    int orientation = 0;
    Density density;
};
ExifFacts ParseExif(const uint8_t *data, size_t size);

// Turns image as an EXIF orientation of 2 to 8 says (1 and 0 leave it), so
// that its rows come out as a viewer shows them, its alpha with it; 5 to 8
// swap width and height and the horizontal and vertical density. Sets orientation to 1
// when it turned the picture. False (image unchanged) when there is no
// memory for the turned copy.
bool ApplyOrientation(Image &image, std::string &error);

}  // namespace morvelta

#endif
