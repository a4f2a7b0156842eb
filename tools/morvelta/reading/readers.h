// readers.h - one reader per input format, each over a whole file in
// memory (see image.h for what they all promise).
#ifndef MORVELTA_READING_READERS_H
#define MORVELTA_READING_READERS_H

#include "reading/image.h"

namespace morvelta {

// These readers share one signature, so a caller can pick any of them by format: a true result
// means the picture is in out, a false one that error holds the reason.
bool ReadBmp(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error);
bool ReadPng(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error);
bool ReadJpeg(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
              Image &out, std::string &error);
bool ReadWebp(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
              Image &out, std::string &error);
// Samples are scaled to 8 bits with rounding, so 50 of a maximum 100 gives 128. Use out only after
// true: a sample above the maximum stops the read midway.
bool ReadPnm(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error);
bool ReadGif(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error);
// Damaged image data fails the read, or becomes a note in out when the policy is lenient.
bool ReadTiff(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
              Image &out, std::string &error);

}  // namespace morvelta

#endif
