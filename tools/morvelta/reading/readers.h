// readers.h - one reader per input format, each over a whole file in
// memory (see image.h for what they all promise).
#ifndef MORVELTA_READING_READERS_H
#define MORVELTA_READING_READERS_H

#include "reading/image.h"

namespace morvelta {

bool ReadBmp(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadPng(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadJpeg(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options = ReadOptions());
bool ReadWebp(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options = ReadOptions());
bool ReadPnm(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadGif(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadTiff(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options = ReadOptions());

}  // namespace morvelta

#endif
