// formats.cpp - the table of file formats and what walks it.
#include "reading/formats.h"

#include "reading/readers.h"

#include <cstring>

namespace morvelta {

namespace {

bool IsBmp(const uint8_t *d, size_t size) { return size >= 2 && d[0] == 'B' && d[1] == 'M'; }
// The size test comes first in each of these checks, so a file shorter than the signature is
// turned down before memcmp can read past its end.
bool IsPng(const uint8_t *d, size_t size) { return size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0; }
bool IsJpeg(const uint8_t *d, size_t size) { return size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }
bool IsWebp(const uint8_t *d, size_t size)
{
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped.
    return size >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0;
}
bool IsPnm(const uint8_t *d, size_t size) { return size >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6'); }
bool IsGif(const uint8_t *d, size_t size)
{
    return size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}
// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool IsTiff(const uint8_t *d, size_t size)
{
    // The signatures contain a zero byte, so they are compared by length; a string comparison
    // would stop at that zero.
    return size >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
                         std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0);
}

std::string BmpNotRead(const uint8_t *d, size_t size)
{
    if (size >= 2 && d[0] == 'B' && (d[1] == 'A' || d[1] == 'C' || d[1] == 'I' || d[1] == 'P'))
        return "OS/2 bitmap arrays, icons and pointers are not supported";
    return "";
}
std::string PnmNotRead(const uint8_t *d, size_t size)
{
    // The range takes in 5 and 6 as well, so the message only makes sense for data that IsPnm has
    // already turned down: "P4" ends in "not P4".
    if (size >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7')
        return std::string("only binary PPM (P6) and PGM (P5) are read, not P") + char(d[1]);
    return "";
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the row pointers and
// references handed out below stay valid.
const std::vector<FileFormat> &FileFormats()
{
    // Seconds a megapixel as the program takes them by default (its threads
    // on 15 cores of a family 17h processor), from -v's stage times over a
    // 12-megapixel photograph in each format (TIFF with LZW), and over a
    // 48-megapixel one for PNG and JPEG, whose reading is then 50 to 68% of
    // a PNG's whole run.
    static const std::vector<FileFormat> table = {
        {"bmp", "BMP", "BMP", nullptr, "bmp dib", IsBmp, ReadBmp, WriteBmpFile, false, BmpNotRead, 0.0012, 0.0022},
        {"png", "PNG", "PNG", nullptr, "png", IsPng, ReadPng, WritePngFile, true, nullptr, 0.011, 0.004},
        {"jpeg", "JPEG", "JPEG", nullptr, "jpg jpeg", IsJpeg, ReadJpeg, nullptr, false, nullptr, 0.0065, 0},
        {"webp", "WebP", "WebP", nullptr, "webp", IsWebp, ReadWebp, nullptr, false, nullptr, 0.0137, 0},
        {"pnm", "PNM", "PPM/PGM", "binary PPM/PGM", "ppm pgm", IsPnm, ReadPnm, nullptr, false, PnmNotRead, 0.0010, 0},
        {"gif", "GIF", "GIF", nullptr, "gif", IsGif, ReadGif, WriteGifFile, true, nullptr, 0.0186, 0.0136},
        {"tiff", "TIFF", "TIFF", nullptr, "tif tiff", IsTiff, ReadTiff, nullptr, false, nullptr, 0.0239, 0},
    };
    return table;
}

const FileFormat *DetectFormat(const uint8_t *data, size_t size)
{
    // No two rows accept the same first byte, so the order of the rows does not affect the result.
    // A new format with a looser test could change that.
    for (const FileFormat &format : FileFormats())
        if (format.recognises(data, size))
            return &format;
    return nullptr;
}

bool IsImageFile(const uint8_t *data, size_t size) { return DetectFormat(data, size) != nullptr; }

std::string NotAnImage(const uint8_t *data, size_t size)
{
    if (size == 0)
        return "empty file";
    for (const FileFormat &format : FileFormats()) {
        // A row without a notRead function counts as having no reason, and the search goes on to
        // the next row.
        const std::string why = format.notRead ? format.notRead(data, size) : "";
        if (!why.empty())
            return why;
    }
    std::string list;
    for (const FileFormat &format : FileFormats())
        list += (list.empty() ? "" : ", ") + std::string(format.listed);
    return "unknown image format (formats read: " + list + ")";
}

const FileFormat &DefaultOutputFormat()
{
    // Found by key, not by position, so rows can be reordered without changing the default output.
    for (const FileFormat &format : FileFormats())
        if (std::strcmp(format.key, "png") == 0)
            return format;
    return FileFormats().front();
}

std::string OutputExtension(const FileFormat &format)
{
    // "jpg jpeg" gives "jpg"; a single extension such as "png" has no space and is returned whole.
    const char *space = std::strchr(format.extensions, ' ');
    return space ? std::string(format.extensions, space) : std::string(format.extensions);
}

std::string ListedForHelp()
{
    std::string list;
    // The PNM row reads "binary PPM/PGM" here but "PPM/PGM" in NotAnImage's list; rows with a null
    // helpListed read the same in both.
    for (const FileFormat &format : FileFormats())
        list += (list.empty() ? "" : ", ") + std::string(format.helpListed ? format.helpListed : format.listed);
    return list;
}

}  // namespace morvelta
