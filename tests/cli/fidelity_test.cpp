// What the program keeps of its inputs and what it says it changed: the
// EXIF orientation, colour profiles and PNG gamma, the resolution, a BMP
// file's own DIB, and the notes. Every fixture is written here, byte by
// byte where the format allows, and every expectation is worked out here.
#include "bytes.h"
#include "support.h"

#include "reading/image.h"
#include "shared/bytes.h"

#include <morvelta.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace clitest;

namespace {

// ---- Files built here ----

void PutBe16(Bytes &b, uint32_t v)
{
    // Takes a 32-bit value and keeps its low 16 bits, so callers can pass sizes and sums without a
    // cast; what lies above 65535 is dropped.
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
// Needs four readable bytes at p. The first three are widened before the shift, so a top byte of
// 0x80 or more does not land in the sign bit of an int.
uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Append(Bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }

// Builds a whole PNG chunk: big-endian data length, four-letter type, data, CRC. Exactly four
// characters are taken from type, and empty data, as IEND has, gives a 12-byte chunk.
Bytes PngChunk(const char *type, const Bytes &data)
{
    Bytes chunk;
    PutBe32(chunk, uint32_t(data.size()));
    Append(chunk, std::string(type, 4));
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length field, hence the start at offset 4
    // and the count of 4 + data.size(). It is computed before its own four bytes are appended.
    PutBe32(chunk, uint32_t(crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(4 + data.size()))));
    return chunk;
}

// An 8-bit RGB PNG with the given chunks between IHDR and IDAT.
Bytes PngWith(const Picture &p, const std::vector<Bytes> &chunks)
{
    // The PNG signature, which PngChunks skips as the first 8 bytes.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, p.width);
    PutBe32(ihdr, p.height);
    // Bit depth 8, colour type 2 (RGB without a palette), then the standard compression and filter
    // methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    const Bytes head = PngChunk("IHDR", ihdr);
    png.insert(png.end(), head.begin(), head.end());
    // The extra chunks keep the caller's order and stand before the pixels, where PNG wants gAMA,
    // cHRM, iCCP, sRGB and pHYs to be.
    for (const Bytes &c : chunks)
        png.insert(png.end(), c.begin(), c.end());
    Bytes raw;
    for (uint32_t y = 0; y < p.height; y++) {
        // Each row begins with its filter type. 0 means unfiltered, so the row bytes that follow
        // are the picture's own.
        raw.push_back(0);
        raw.insert(raw.end(), p.rgb.begin() + y * p.width * 3, p.rgb.begin() + (y + 1) * p.width * 3);
    }
    for (const Bytes &c : {PngChunk("IDAT", Deflated(raw)), PngChunk("IEND", {})})
        png.insert(png.end(), c.begin(), c.end());
    return png;
}

// Unit 1 means pixels per metre; unit 0 gives only the ratio of x to y, so Phys(1, 2, 0) describes
// a pixel shape and no size.
Bytes Phys(uint32_t x, uint32_t y, uint8_t unit)
{
    Bytes b;
    PutBe32(b, x);
    PutBe32(b, y);
    b.push_back(unit);
    return PngChunk("pHYs", b);
}

// gAMA stores the exponent times 100000: 45455 stands for 0.45455 and 70000 for 0.7.
Bytes Gama(uint32_t gamma)
{
    Bytes b;
    PutBe32(b, gamma);
    return PngChunk("gAMA", b);
}

Bytes Iccp(const Bytes &profile)
{
    Bytes b;
    // The length is passed because the text holds zero bytes: 12 letters, the terminator and the
    // compression method make 14. Without it the string would end at the first zero.
    Append(b, std::string("test profile\0\0", 14));   // name, its end, compression 0
    const Bytes z = Deflated(profile);
    b.insert(b.end(), z.begin(), z.end());
    return PngChunk("iCCP", b);
}

// An EXIF block (big-endian TIFF) with an orientation and, when x is not
// 0, a resolution of x by y per unit (2 inch, 3 centimetre).
Bytes Exif(uint16_t orientation, uint32_t x = 0, uint32_t y = 0, uint16_t unit = 2)
{
    // The TIFF header: MM for big-endian order, the number 42, then the offset of the first
    // directory, 8, directly behind the header. Offsets count from the first M.
    Bytes b = {'M', 'M', 0, 42};
    PutBe32(b, 8);
    const uint16_t entries = x ? 4 : 1;
    PutBe16(b, entries);
    // Where the fractions start: behind the header, the entry count, the 12-byte entries and the
    // next-directory offset. With 4 entries that is 8 + 2 + 48 + 4 = 62. With one entry the value
    // is not used.
    const uint32_t rationals = 8 + 2 + 12 * entries + 4;
    // Writes one 12-byte directory entry with a count of 1. A type 3 value (16 bits) sits in the
    // first half of the four-byte value field and is padded behind; type 5 does not fit there, so
    // the field holds its offset.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        PutBe16(b, tag);
        PutBe16(b, type);
        PutBe32(b, 1);
        if (type == 3) {
            PutBe16(b, value);
            PutBe16(b, 0);
        } else {
            PutBe32(b, value);
        }
    };
    entry(0x0112, 3, orientation);
    if (x) {
        // Each fraction takes 8 bytes, so x is at 62 and y at 70. The tags must stay in ascending
        // order, as TIFF requires of a directory.
        entry(0x011A, 5, rationals);
        entry(0x011B, 5, rationals + 8);
        entry(0x0128, 3, unit);
    }
    PutBe32(b, 0);   // no next IFD
    if (x) {
        // A resolution of 72 becomes 720/10, so a reader has to divide to get it right and cannot
        // take the numerator alone.
        for (uint32_t v : {x * 10, 10u, y * 10, 10u})   // x0/10: stored as a fraction
            PutBe32(b, v);
    }
    return b;
}

// A baseline JPEG of p by TurboJPEG (CMYK when cmyk holds 4 bytes a pixel),
// with its JFIF density set, and APP segments put in behind the JFIF one.
Bytes Jpeg(const Picture &p, uint8_t unit, uint16_t x, uint16_t y, const std::vector<Bytes> &apps = {},
           const Bytes *cmyk = nullptr)
{
    // The null buffer and zero size below let TurboJPEG allocate the output itself, which is why
    // it is released with tjFree after the copy.
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // The pitch of 0 means rows without padding. 4:4:4 keeps the chroma at full resolution, and
    // quality 95 keeps the loss small, but the pixels are still not exactly those of p.
    const int status = tjCompress2(encoder, cmyk ? cmyk->data() : p.rgb.data(), int(p.width), 0, int(p.height),
                                   cmyk ? TJPF_CMYK : TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0);
    // Released before the status is looked at, so the throw does not leave the encoder behind.
    tjDestroy(encoder);
    if (status != 0)
        throw std::runtime_error("TurboJPEG could not encode");
    Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    // Segments go in right behind the two-byte start marker unless a JFIF segment is found there.
    size_t at = 2;
    // A CMYK file gets no JFIF segment from the encoder. Its density arguments then have no
    // effect, and the extra segments go in at offset 2.
    if (file[2] == 0xFF && file[3] == 0xE0 && std::memcmp(&file[6], "JFIF", 4) == 0) {
        // The JFIF density fields at offset 13: the unit (0 ratio only, 1 per inch, 2 per
        // centimetre), then x and y as big-endian 16-bit numbers.
        const uint8_t density[5] = {unit, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)};
        std::copy(density, density + 5, file.begin() + 13);
        // The segment length counts its own two bytes but not the marker, so the usual length of
        // 16 puts the insertion point at 4 + 16 = 20.
        at = 4 + (size_t(file[4]) << 8 | file[5]);
    }
    // The position moves past each inserted segment, so the segments end up in the order of apps.
    for (const Bytes &app : apps)
        at = size_t(file.insert(file.begin() + long(at), app.begin(), app.end()) - file.begin()) + app.size();
    return file;
}

// The length field counts itself, the prefix and the data, but not the marker. It has 16 bits, so
// prefix and data together must stay within 65533 bytes.
Bytes JpegApp(uint8_t marker, const std::string &prefix, const Bytes &data)
{
    Bytes b = {0xFF, marker};
    PutBe16(b, uint32_t(2 + prefix.size() + data.size()));
    Append(b, prefix);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A lossless WebP of p with an EXIF chunk, through libwebpmux.
Bytes WebpWithExif(const Picture &p, const Bytes &exif)
{
    uint8_t *encoded = nullptr;
    // Lossless encoding lets the tests compare exact pixels. libwebp allocates the output and
    // returns 0 on failure.
    const size_t size = WebPEncodeLosslessRGB(p.rgb.data(), int(p.width), int(p.height), int(p.width * 3), &encoded);
    WebPMux *mux = WebPMuxNew();
    // These two only point at the encoded image and the EXIF bytes. The copy flag of 1 in the
    // calls below makes the mux take copies of its own.
    const WebPData image = {encoded, size}, chunk = {exif.data(), exif.size()};
    WebPData assembled = {nullptr, 0};
    // The steps run in this order and stop at the first failure, so assembling happens only when
    // both image and chunk are in place.
    const bool ok = size && mux && WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK &&
                    WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK &&
                    WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    // The cleanup comes before the check so that a failed file leaves nothing allocated. The
    // assembled bytes belong to neither the mux nor the encoder and are cleared after they are
    // copied.
    WebPMuxDelete(mux);
    WebPFree(encoded);
    if (!ok)
        throw std::runtime_error("libwebpmux could not write the file");
    Bytes file(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return file;
}

// A 24-bit BMP: 40-byte header, colorsUsed table entries (unused by the
// pixels), rows bottom-up unless topDown, and the given pixels per metre.
Bytes Bmp24(const Picture &p, uint32_t xPerMetre, uint32_t yPerMetre, uint32_t colorsUsed = 0, bool topDown = false)
{
    // Rows are padded to a multiple of 4 bytes: a width of 13 gives 39 bytes of pixels and a
    // stride of 40.
    const size_t stride = (size_t(p.width) * 3 + 3) / 4 * 4;
    const size_t offset = 14 + 40 + 4 * size_t(colorsUsed);
    // Filled with zeros, so header fields not set below, such as the compression (0 for none),
    // need no lines of their own.
    Bytes b(offset + stride * p.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    mt::Put32(&b[2], uint32_t(b.size()));
    mt::Put32(&b[10], uint32_t(offset));
    mt::Put32(&b[14], 40);
    mt::Put32(&b[18], p.width);
    // A negative height is how a BMP says that its first stored row is the top one.
    mt::Put32(&b[22], topDown ? uint32_t(-int32_t(p.height)) : p.height);
    mt::Put16(&b[26], 1);
    mt::Put16(&b[28], 24);
    mt::Put32(&b[34], uint32_t(stride * p.height));
    mt::Put32(&b[38], xPerMetre);
    mt::Put32(&b[42], yPerMetre);
    mt::Put32(&b[46], colorsUsed);
    // Recognisable non-zero filler for the colour table, which begins right behind the 14 + 40
    // bytes of headers.
    for (uint32_t i = 0; i < 4 * colorsUsed; i++)
        b[54 + i] = uint8_t(i * 37);
    for (uint32_t y = 0; y < p.height; y++) {
        // Bottom-up, the picture's row 0 goes to the last stored row; top-down, it stays first.
        uint8_t *row = &b[offset + (topDown ? y : p.height - 1 - y) * stride];
        // BMP stores blue, green, red, so the component index is mirrored: c = 0 takes the
        // picture's component 2.
        for (uint32_t x = 0; x < p.width; x++)
            for (int c = 0; c < 3; c++)
                row[x * 3 + c] = p.rgb[(size_t(y) * p.width + x) * 3 + 2 - c];
        for (size_t pad = p.width * 3; pad < stride; pad++)
            row[pad] = 0xEE;   // padding the library never reads
    }
    return b;
}

// ---- ICC profiles: matrix and curves, written here ----

struct Xyz {
    double x, y, z;
};
// The white point of the ICC profile connection space, relative to Y = 1. MatrixProfile writes it,
// and RgbToD50 adapts to it.
const Xyz kD50 = {0.9642, 1.0, 0.8249};

// The ICC signed fixed-point number with 16 fractional bits: 1.0 is 65536 and 0.9642 becomes
// 63190. Negative colorants come out in two's complement once cast to uint32_t.
int32_t S15Fixed16(double v) { return int32_t(std::lround(v * 65536)); }
// A value after the trip through a profile. Expectations built from it carry the same rounding as
// the stored number.
double FromS15Fixed16(double v) { return S15Fixed16(v) / 65536.0; }

// An RGB display profile (version 2.1) with the colorants (XYZ under D50)
// of red, green and blue and either a pure gamma (curve empty) or a table.
Bytes MatrixProfile(const std::string &description, const Xyz colorants[3], double gamma,
                    const std::vector<uint16_t> &curve = {})
{
    std::vector<std::pair<std::string, Bytes>> tags;
    Bytes desc;
    Append(desc, std::string("desc\0\0\0\0", 8));
    // The count in a version 2 description includes the terminating zero.
    PutBe32(desc, uint32_t(description.size() + 1));
    Append(desc, description);
    desc.push_back(0);
    // The empty remainder of the description tag: Unicode language and count, script code and
    // count, and the fixed 67-byte script text. The fields must be present even when they are
    // unused.
    desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);
    tags.push_back({"desc", desc});
    auto xyz = [](const Xyz &v) {
        Bytes b;
        Append(b, std::string("XYZ \0\0\0\0", 8));
        for (double c : {v.x, v.y, v.z})
            PutBe32(b, uint32_t(S15Fixed16(c)));
        return b;
    };
    tags.push_back({"wtpt", xyz(kD50)});
    tags.push_back({"rXYZ", xyz(colorants[0])});
    tags.push_back({"gXYZ", xyz(colorants[1])});
    tags.push_back({"bXYZ", xyz(colorants[2])});
    Bytes trc;
    Append(trc, std::string("curv\0\0\0\0", 8));
    if (curve.empty()) {
        // A curve with a count of 1 holds a gamma with 8 fractional bits: 1.8 * 256 = 460.8 is
        // stored as 461, which reads back as 1.80078.
        PutBe32(trc, 1);
        PutBe16(trc, uint32_t(std::lround(gamma * 256)));
    } else {
        // With a table the gamma argument is ignored. The 16-bit entries are spread evenly over
        // the input range 0 to 1.
        PutBe32(trc, uint32_t(curve.size()));
        for (uint16_t v : curve)
            PutBe16(trc, v);
    }
    for (const char *name : {"rTRC", "gTRC", "bTRC"})
        tags.push_back({name, trc});

    Bytes table, data;
    // Tag data begins behind the 128-byte header, the tag count and 12 bytes per tag. For the 8
    // tags made here that is 128 + 4 + 96 = 228.
    const uint32_t dataStart = 128 + 4 + 12 * uint32_t(tags.size());
    PutBe32(table, uint32_t(tags.size()));
    for (auto &tag : tags) {
        // Tag data must start on a multiple of 4. dataStart is one itself, so aligning within data
        // is enough. The padding goes in before the offset is taken and is not counted in a tag's
        // size.
        while (data.size() % 4)
            data.push_back(0);
        Append(table, tag.first);
        PutBe32(table, dataStart + uint32_t(data.size()));
        PutBe32(table, uint32_t(tag.second.size()));
        data.insert(data.end(), tag.second.begin(), tag.second.end());
    }
    Bytes profile(128 + table.size() + data.size(), 0);
    std::copy(table.begin(), table.end(), profile.begin() + 128);
    std::copy(data.begin(), data.end(), profile.begin() + 128 + long(table.size()));
    // Overwrites header fields in place, big-endian, where PutBe32 could only append.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            profile[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(0, uint32_t(profile.size()));
    // The version number 2.1, matching the version 2 layout of the description tag above.
    put(8, 0x02100000);
    // Three four-letter fields in a row: display device class, RGB data, and XYZ as the connection
    // space.
    std::memcpy(&profile[12], "mntrRGB XYZ ", 12);
    // The signature that ICC readers look for at offset 36.
    std::memcpy(&profile[36], "acsp", 4);
    put(68, uint32_t(S15Fixed16(kD50.x)));
    put(72, uint32_t(S15Fixed16(kD50.y)));
    put(76, uint32_t(S15Fixed16(kD50.z)));
    return profile;
}

// ---- Colour arithmetic, worked out here ----

using Matrix = double[3][3];

// out must be neither a nor b: matrices are passed as pointers, and an element written early would
// be read again for later ones.
void Multiply(const Matrix a, const Matrix b, Matrix out)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Inverts by cofactors. m must not be singular, since det is divided by without a check, and out
// must be another matrix than m.
void Invert(const Matrix m, Matrix out)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // Taking the other two rows and columns in cyclic order builds the cofactor's sign in.
            // For i = 0, j = 1 it gives m[2][1] * m[0][2] - m[2][2] * m[0][1], with no separate
            // minus.
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            out[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
}

// XYZ of a chromaticity scaled to Y = 1; y must not be 0. D65, at 0.3127 and 0.3290, becomes about
// 0.9505, 1, 1.0891.
Xyz FromXy(double x, double y) { return {x / y, 1.0, (1 - x - y) / y}; }

// The RGB-to-XYZ matrix of primaries (x, y of red, green, blue) and a white
// point, adapted to D50 with the Bradford transform.
void RgbToD50(const double primaries[6], const Xyz &white, Matrix out)
{
    // Each primary is one column of p, still at an arbitrary brightness of Y = 1.
    Matrix p, inverse;
    for (int c = 0; c < 3; c++) {
        const Xyz v = FromXy(primaries[2 * c], primaries[2 * c + 1]);
        p[0][c] = v.x;
        p[1][c] = v.y;
        p[2][c] = v.z;
    }
    Invert(p, inverse);
    // Solves p * s = white: the amount of each primary needed so that R = G = B = 1 gives exactly
    // the white point.
    const double s[3] = {inverse[0][0] * white.x + inverse[0][1] * white.y + inverse[0][2] * white.z,
                         inverse[1][0] * white.x + inverse[1][1] * white.y + inverse[1][2] * white.z,
                         inverse[2][0] * white.x + inverse[2][1] * white.y + inverse[2][2] * white.z};
    Matrix m;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] = p[r][c] * s[c];
    const Matrix bradford = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    Matrix bradfordInverse;
    Invert(bradford, bradfordInverse);
    // The source white and D50 as Bradford cone responses. Their ratios are the factors by which
    // each response is scaled.
    const double from[3] = {bradford[0][0] * white.x + bradford[0][1] * white.y + bradford[0][2] * white.z,
                            bradford[1][0] * white.x + bradford[1][1] * white.y + bradford[1][2] * white.z,
                            bradford[2][0] * white.x + bradford[2][1] * white.y + bradford[2][2] * white.z};
    const double to[3] = {bradford[0][0] * kD50.x + bradford[0][1] * kD50.y + bradford[0][2] * kD50.z,
                          bradford[1][0] * kD50.x + bradford[1][1] * kD50.y + bradford[1][2] * kD50.z,
                          bradford[2][0] * kD50.x + bradford[2][1] * kD50.y + bradford[2][2] * kD50.z};
    // Adaptation goes into cone space, scales there and comes back, so the product is inverse *
    // scale * bradford. With a D50 white the ratios are 1 and the step changes nothing but
    // rounding.
    Matrix scale = {}, a, adapt;
    for (int i = 0; i < 3; i++)
        scale[i][i] = to[i] / from[i];
    Multiply(bradfordInverse, scale, a);
    Multiply(a, bradford, adapt);
    Multiply(adapt, m, out);
}

// The x, y pairs of red, green and blue, in the order RgbToD50 reads them.
const double kSrgbPrimaries[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
const Xyz kD65 = FromXy(0.3127, 0.3290);

// The sRGB curve has a straight part near black. The limits of the two functions match: 0.04045 /
// 12.92 is about 0.0031308.
double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double SrgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// What a colour-managed viewer shows for picture whose linear light is
// decode(v) in the RGB space of toXyz (RGB to XYZ under D50): sRGB, each
// component clipped to 0..1, in 8 bits.
Picture ToSrgb(const Picture &picture, double (*decode)(double, double), double parameter, const Matrix toXyz)
{
    // One matrix does the whole way: toXyz takes the source's linear RGB to XYZ under D50, and the
    // inverse of sRGB's own D50 matrix takes that to linear sRGB.
    Matrix srgb, fromXyz, m;
    RgbToD50(kSrgbPrimaries, kD65, srgb);
    Invert(srgb, fromXyz);
    Multiply(fromXyz, toXyz, m);
    Picture out = picture;
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
        double linear[3];
        for (int c = 0; c < 3; c++)
            linear[c] = decode(picture.rgb[i + c] / 255.0, parameter);
        for (int r = 0; r < 3; r++) {
            const double v = m[r][0] * linear[0] + m[r][1] * linear[1] + m[r][2] * linear[2];
            // Clipping comes before the encoding. Wide-gamut colours give components below 0 or
            // above 1, which would not fit in the 8-bit result.
            out.rgb[i + r] = uint8_t(std::lround(255 * SrgbEncode(std::min(1.0, std::max(0.0, v)))));
        }
    }
    return out;
}

// A decode function for ToSrgb, whose parameter arrives here as the exponent.
double Power(double v, double exponent) { return std::pow(v, exponent); }

// Ramps of every level: grey, red, green, blue, and two mixtures.
Picture Ramps()
{
    Picture p;
    p.width = 256;
    p.height = 6;
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t v = 0; v < 256; v++) {
            // One pixel for each row at level v. At v = 100 the fifth row has 100, 155, 50 and the
            // sixth 200, 100, 90, so the mixtures exercise the sums across channels that
            // single-colour ramps leave near zero.
            const uint8_t rgb[6][3] = {{uint8_t(v), uint8_t(v), uint8_t(v)}, {uint8_t(v), 0, 0}, {0, uint8_t(v), 0},
                                       {0, 0, uint8_t(v)}, {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)},
                                       {200, uint8_t(v), 90}};
            p.rgb.insert(p.rgb.end(), rgb[y], rgb[y] + 3);
        }
    return p;
}

// The picture read to rgb. Read again straight into the library's DIB (as
// the program reads), it must be the same picture, turned and converted
// there, with the same notes.
morvelta::Image Read(const Bytes &file, bool manage = true, bool orient = true)
{
    // Failures are thrown as exceptions, so a test that calls this fails with the reader's
    // message. Setting manage or orient to false gives the pixels without that step.
    morvelta::ReadOptions options;
    options.colorManagement = manage;
    options.autoOrient = orient;
    morvelta::Image image, inDib;
    std::string error;
    if (!morvelta::ReadImage("test", file.data(), file.size(), image, error, options))
        throw std::runtime_error(error);
    options.intoDib = true;
    if (!morvelta::ReadImage("test", file.data(), file.size(), inDib, error, options))
        throw std::runtime_error("into the DIB: " + error);
    if (inDib.width != image.width || inDib.height != image.height || inDib.notes != image.notes)
        throw std::runtime_error("read into the DIB, another size or other notes");
    // An empty rgb shows that the pixels went into the DIB. Otherwise the reader gave rgb although
    // the DIB was allowed, and that has to match the first reading.
    if (inDib.rgb.empty()) {
        const size_t stride = (size_t(image.width) * 3 + 3) / 4 * 4;
        // The size is checked first, and the loops run only while same holds, so a DIB of another
        // size is never indexed.
        bool same = inDib.dib.size() == 40 + stride * image.height;
        // Compares bottom-up BGR rows behind the 40-byte header with top-down RGB. x counts
        // components: x = 3, the red of the second pixel, is found at 3 + 2 - 0 = 5 in the DIB
        // row.
        for (size_t y = 0; same && y < image.height; y++)
            for (size_t x = 0; x < size_t(image.width) * 3; x++)
                same = same && inDib.dib[40 + (image.height - 1 - y) * stride + x / 3 * 3 + 2 - x % 3] ==
                                   image.rgb[y * image.width * 3 + x];
        if (!same)
            throw std::runtime_error("read into the DIB, other pixels");
    } else if (inDib.rgb != image.rgb) {
        throw std::runtime_error("read with the DIB allowed, other pixels");
    }
    return image;
}

// The largest difference of one component; 256 when the sizes differ.
int LargestDifference(const morvelta::Image &got, const Picture &want)
{
    // 256 is more than two 8-bit values can differ, so a wrong size fails every tolerance used
    // below.
    if (got.width != want.width || got.height != want.height || got.rgb.size() != want.rgb.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < got.rgb.size(); i++)
        largest = std::max(largest, std::abs(int(got.rgb[i]) - int(want.rgb[i])));
    return largest;
}

// The chunks of a PNG file, by type, each one's data.
std::vector<std::pair<std::string, Bytes>> PngChunks(const Bytes &png)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    // Starts behind the signature. 12 bytes are the least a chunk takes: length, type and CRC.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        // Subtracting from the file size cannot wrap here, since the loop has checked at + 12. A
        // chunk that claims more than is left ends the list; the CRCs are not compared.
        if (length > png.size() - at - 12)
            break;
        chunks.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                          Bytes(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// "X Y UNIT" of a PNG's pHYs chunk, "none" without one; "+sRGB" when it
// has an sRGB chunk.
std::string PhysOf(const Bytes &png)
{
    // The sRGB suffix is gathered apart from the density, so the result does not depend on which
    // chunk comes first.
    std::string phys = "none", srgb;
    for (const auto &chunk : PngChunks(png)) {
        if (chunk.first == "pHYs" && chunk.second.size() == 9)
            phys = std::to_string(Be32(&chunk.second[0])) + " " + std::to_string(Be32(&chunk.second[4])) + " " +
                   std::to_string(chunk.second[8]);
        if (chunk.first == "sRGB")
            srgb = " +sRGB";
    }
    return phys + srgb;
}

// Horizontal and vertical pixels per metre from the info header. A file too short to hold both
// headers gives a word that matches no expected density.
std::string BmpDensity(const Bytes &bmp)
{
    return bmp.size() < 54 ? "short" : std::to_string(mt::Get32(&bmp[38])) + " " + std::to_string(mt::Get32(&bmp[42]));
}

Indexed MustDecodePng(const Bytes &file)
{
    Indexed got;
    std::string why;
    if (!DecodeIndexedPng(file, got, why))
        throw std::runtime_error(why);
    return got;
}

// ---- Orientation ----

// Where the stored picture's first row and first column show, for each
// EXIF orientation (the TIFF definition of the tag).
struct Orientation {
    // row0 and col0 name the edge of the shown picture at which the stored first row and first
    // column appear. A row0 of left or right means that width and height change places.
    int value;
    const char *row0;   // "top", "bottom", "left" or "right"
    const char *col0;
};
// Kept in the order of the values, since the tests also index it: kOrientations[5] is orientation
// 6.
const Orientation kOrientations[] = {
    {1, "top", "left"},   {2, "top", "right"},  {3, "bottom", "right"}, {4, "bottom", "left"},
    {5, "left", "top"},   {6, "right", "top"},  {7, "right", "bottom"}, {8, "left", "bottom"},
};

// Moves each stored pixel to its shown place. With orientation 6 and a 24 by 13 picture, the
// stored top left pixel goes to x = 12, y = 0: the top right corner of a picture 13 wide and 24
// high.
Picture Shown(const Picture &stored, const Orientation &o)
{
    const uint32_t w = stored.width, h = stored.height;
    const bool sideways = std::strcmp(o.row0, "left") == 0 || std::strcmp(o.row0, "right") == 0;
    Picture shown;
    shown.width = sideways ? h : w;
    shown.height = sideways ? w : h;
    shown.rgb.resize(stored.rgb.size());
    for (uint32_t sy = 0; sy < h; sy++)
        for (uint32_t sx = 0; sx < w; sx++) {
            uint32_t x, y;
            if (sideways) {
                // Sideways, the stored row number decides the shown column and the stored column
                // number the shown row.
                x = std::strcmp(o.row0, "left") == 0 ? sy : h - 1 - sy;
                y = std::strcmp(o.col0, "top") == 0 ? sx : w - 1 - sx;
            } else {
                y = std::strcmp(o.row0, "top") == 0 ? sy : h - 1 - sy;
                x = std::strcmp(o.col0, "left") == 0 ? sx : w - 1 - sx;
            }
            std::memcpy(&shown.rgb[(size_t(y) * shown.width + x) * 3], &stored.rgb[(size_t(sy) * w + sx) * 3], 3);
        }
    return shown;
}

TEST(Orientation, EachExifValueShowsThePictureAsAViewerDoes)
{
    ScratchDir dir;
    // More than 256 colours, so that no note says the picture has few.
    const Picture stored = TestPicture(24, 13, 3);
    for (const Orientation &o : kOrientations) {
        const std::string what = "orientation " + std::to_string(o.value);
        const Picture shown = Shown(stored, o);
        // The two resolutions differ, so a quarter turn that forgot to swap them would show in the
        // output.
        const Bytes png = PngWith(stored, {Phys(2000, 3000, 1), PngChunk("eXIf", Exif(uint16_t(o.value)))});
        const morvelta::Image image = Read(png);
        EXPECT_EQ(LargestDifference(image, shown), 0) << what;
        // Orientation 1 is already upright: nothing is changed, so nothing is noted.
        EXPECT_EQ(image.notes.size(), o.value == 1 ? 0u : 1u) << what;

        // Through the program: the reduction of the turned picture, its
        // resolution turned with it, and a note.
        WriteFile(dir / "in.png", png);
        const RunResult r = RunProgram("-f in.png -o out.png", dir.path());
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        const Bytes out = ReadFile(dir / "out.png");
        // The expected indices come from reducing the turned picture, not from turning a reduced
        // one.
        const Indexed got = MustDecodePng(out), want = LibraryReduction(shown, PAL_MEDIANCUT, DITHER_NONE);
        EXPECT_EQ(got.width, want.width) << what;
        EXPECT_TRUE(got.indices == want.indices && got.palette == want.palette) << what;
        // Values 5 to 8 swap the axes, and the pixels per metre swap with them. Values 2 to 4
        // leave them in place.
        EXPECT_EQ(PhysOf(out), o.value >= 5 ? "3000 2000 1 +sRGB" : "2000 3000 1 +sRGB") << what;
        EXPECT_EQ(r.err.empty(), o.value == 1) << what << ": " << r.err;
        if (o.value == 6) {
            EXPECT_EQ(r.err, "morvelta: in.png: EXIF orientation 6 applied: turned a quarter clockwise\n");
        }
    }
}

TEST(Orientation, JpegAndWebpExifAreAppliedAndNoAutoOrientKeepsTheStoredOrder)
{
    const Picture stored = TestPicture(24, 13, 4);
    const Picture shown = Shown(stored, kOrientations[5]);   // 6
    const Bytes exif = Exif(6);
    // The JFIF density is a bare 1:1 ratio. The EXIF payload needs its six-byte prefix, whose two
    // zeros call for the explicit length.
    const Bytes jpeg = Jpeg(stored, 0, 1, 1, {JpegApp(0xE1, std::string("Exif\0\0", 6), exif)});
    // The JPEG's pixels as TurboJPEG decodes them, turned here.
    Picture decoded = stored;
    // JPEG is lossy, so the reader is compared with TurboJPEG's own decoding of the file and not
    // with the picture that was encoded.
    tjhandle decoder = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(decoder, const_cast<uint8_t *>(jpeg.data()), (unsigned long)jpeg.size(), decoded.rgb.data(),
                            int(stored.width), 0, int(stored.height), TJPF_RGB, 0), 0);
    tjDestroy(decoder);
    EXPECT_EQ(LargestDifference(Read(jpeg), Shown(decoded, kOrientations[5])), 0);
    EXPECT_EQ(LargestDifference(Read(WebpWithExif(stored, exif)), shown), 0);

    ScratchDir dir;
    WriteFile(dir / "in.webp", WebpWithExif(stored, exif));
    const RunResult r = RunProgram("--no-auto-orient in.webp -o out.png", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // With the orientation left alone there is nothing to report, even without -q.
    EXPECT_EQ(r.err, "");
    const Indexed got = MustDecodePng(ReadFile(dir / "out.png")),
                  want = LibraryReduction(stored, PAL_MEDIANCUT, DITHER_NONE);
    // A width of 24 shows that the picture was not turned; the turned one would be 13 wide.
    EXPECT_TRUE(got.width == 24 && got.indices == want.indices && got.palette == want.palette);
}

// ---- Colour ----

// A wide-gamut profile: ProPhoto-like primaries under D50 with a gamma of
// 1.8, and its colorants as the profile stores them.
struct WideProfile {
    Xyz colorants[3];
    Matrix toXyz;
    Bytes bytes;
    WideProfile()
    {
        // Red, green and blue as x, y pairs, well outside sRGB, so the conversion has to clip.
        const double primaries[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
        Matrix m;
        RgbToD50(primaries, kD50, m);
        for (int c = 0; c < 3; c++) {
            // The colorants stay unrounded here because MatrixProfile rounds them as it writes.
            // toXyz gets the same rounding, so the expectation uses the numbers a profile reader
            // sees.
            colorants[c] = {m[0][c], m[1][c], m[2][c]};
            for (int r = 0; r < 3; r++)
                toXyz[r][c] = FromS15Fixed16(m[r][c]);
        }
        bytes = MatrixProfile("Test wide gamut", colorants, 1.8);
    }
};

TEST(Colour, ProfilesAndGammaAreConvertedToSrgbAsWorkedOutFromTheirNumbers)
{
    const Picture ramps = Ramps();
    const WideProfile wide;
    // 461 / 256 = 1.80078125, not 1.8.
    const double gamma = std::lround(1.8 * 256) / 256.0;   // as the curve stores it
    const Picture wideWant = ToSrgb(ramps, Power, gamma, wide.toXyz);
    // PNG gAMA 0.7, sRGB's primaries: only the curves differ from sRGB's.
    Matrix srgb;
    RgbToD50(kSrgbPrimaries, kD65, srgb);
    // gAMA holds the encoding exponent, so decoding uses its inverse: 1 / 0.7 is about 1.43.
    const Picture gammaWant = ToSrgb(ramps, Power, 1 / 0.7, srgb);
    // gAMA and cHRM with the wide gamut's primaries and D50 white.
    Bytes chrm;
    // cHRM lists the white point first, then red, green and blue, each coordinate times 100000.
    // RgbToD50 takes the white apart from the primaries.
    for (double v : {0.3457, 0.3585, 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001})
        PutBe32(chrm, uint32_t(std::lround(v * 100000)));
    const double primaries[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
    Matrix chrmToXyz;
    // The white comes from the chromaticities in the chunk and not from kD50, so the small
    // difference between the two is adapted as well.
    RgbToD50(primaries, FromXy(0.3457, 0.3585), chrmToXyz);
    const Picture chrmWant = ToSrgb(ramps, Power, 1 / 0.55556, chrmToXyz);

    // want refers to the pictures above instead of copying them. The ICC_PROFILE prefix ends in a
    // zero and two counters, piece 1 of 1, which makes 14 bytes.
    const struct {
        const char *what;
        Bytes file;
        const Picture &want;
        const char *note;
    } cases[] = {
        {"PNG iCCP", PngWith(ramps, {Iccp(wide.bytes)}), wideWant,
         "ICC profile \"Test wide gamut\" converted to sRGB"},
        {"JPEG APP2", Jpeg(ramps, 0, 1, 1, {JpegApp(0xE2, std::string("ICC_PROFILE\0\1\1", 14), wide.bytes)}),
         wideWant, "ICC profile \"Test wide gamut\" converted to sRGB"},
        {"PNG gAMA", PngWith(ramps, {Gama(70000)}), gammaWant, "PNG gamma 0.7 converted to sRGB"},
        {"PNG gAMA and cHRM", PngWith(ramps, {Gama(55556), PngChunk("cHRM", chrm)}), chrmWant,
         "PNG gamma 0.55556 and chromaticities converted to sRGB"},
    };
    for (const auto &c : cases) {
        morvelta::Image image = Read(c.file);
        if (std::strcmp(c.what, "JPEG APP2") == 0) {
            // The JPEG's own pixels (lossy) converted: worked out from them.
            const morvelta::Image stored = Read(c.file, false);
            Picture decoded;
            decoded.width = stored.width;
            decoded.height = stored.height;
            decoded.rgb = stored.rgb;
            // A difference of one level is allowed, as the converter and this arithmetic may round
            // differently.
            EXPECT_LE(LargestDifference(image, ToSrgb(decoded, Power, gamma, wide.toXyz)), 1) << c.what;
        } else {
            EXPECT_LE(LargestDifference(image, c.want), 1) << c.what;
        }
        // Comparing the whole list demands exactly this one note and no other.
        EXPECT_EQ(image.notes, std::vector<std::string>{c.note}) << c.what;
        // Without colour management: the stored pixels (the JPEG's are
        // lossy, and checked above).
        const morvelta::Image untouched = Read(c.file, false);
        EXPECT_TRUE(untouched.notes.empty()) << c.what;
        if (std::strncmp(c.what, "PNG", 3) == 0) {
            EXPECT_EQ(LargestDifference(untouched, ramps), 0) << c.what;
        }
    }
}

TEST(Colour, SrgbDescribedAnyWayLeavesThePixelsAsStored)
{
    const Picture ramps = Ramps();
    Matrix srgb;
    RgbToD50(kSrgbPrimaries, kD65, srgb);
    Xyz colorants[3];
    // The columns of the sRGB matrix are the XYZ values of its primaries, already adapted to D50
    // as a profile stores them.
    for (int c = 0; c < 3; c++)
        colorants[c] = {srgb[0][c], srgb[1][c], srgb[2][c]};
    // Samples the sRGB curve at 1024 points. Because the table is not empty, the gamma of 0 passed
    // to MatrixProfile below is not used.
    std::vector<uint16_t> curve(1024);
    for (size_t i = 0; i < curve.size(); i++)
        curve[i] = uint16_t(std::lround(65535 * SrgbDecode(double(i) / 1023)));
    // The single data byte is the rendering intent.
    const Bytes srgbChunk = PngChunk("sRGB", Bytes{0});
    // 45455 is about 1 / 2.2. As a pure power it is not quite the sRGB curve, yet the pixels are
    // expected back unchanged, both with and without an sRGB chunk.
    for (const Bytes &file : {PngWith(ramps, {Iccp(MatrixProfile("Some sRGB", colorants, 0, curve))}),
                              PngWith(ramps, {Gama(45455)}), PngWith(ramps, {srgbChunk, Gama(45455)})}) {
        const morvelta::Image image = Read(file);
        EXPECT_EQ(LargestDifference(image, ramps), 0);
        // The message is evaluated only when the check fails, and then the list has a first note
        // to show.
        EXPECT_TRUE(image.notes.empty()) << image.notes.front();
    }
}

// ---- Resolution ----

TEST(Resolution, EachInputFormatCarriesItsResolutionToPngAndBmpOutputs)
{
    ScratchDir dir;
    const Picture p = TestPicture(12, 8, 5);
    // Expected values are per metre and rounded: 300 per inch / 0.0254 = 11811.02 gives 11811, 150
    // gives 5906, 72 gives 2835, and 100 per centimetre gives 10000. A bare ratio survives in PNG,
    // but BMP has no field for it and gets 0 0. In exif.jpg the JFIF part has only a ratio, so the
    // EXIF resolution counts.
    const struct {
        const char *name;
        Bytes file;
        const char *png;   // pHYs of the PNG output
        const char *bmp;   // pixels per metre of the BMP output
    } cases[] = {
        {"phys.png", PngWith(p, {Phys(3780, 1890, 1)}), "3780 1890 1", "3780 1890"},
        {"aspect.png", PngWith(p, {Phys(1, 2, 0)}), "1 2 0", "0 0"},
        {"inch.jpg", Jpeg(p, 1, 300, 150), "11811 5906 1", "11811 5906"},
        {"cm.jpg", Jpeg(p, 2, 100, 50), "10000 5000 1", "10000 5000"},
        {"exif.jpg", Jpeg(p, 0, 1, 1, {JpegApp(0xE1, std::string("Exif\0\0", 6), Exif(1, 72, 72))}),
         "2835 2835 1", "2835 2835"},
        {"exif.webp", WebpWithExif(p, Exif(1, 40, 20, 3)), "4000 2000 1", "4000 2000"},
        {"ppm.bmp", Bmp24(p, 2835, 1417), "2835 1417 1", "2835 1417"},
        {"none.ppm", EncodePpm(p), "none", "0 0"},
    };
    for (const auto &c : cases) {
        WriteFile(dir / c.name, c.file);
        // Each input runs without and with --strip, which must remove the density from both output
        // formats.
        for (const char *strip : {"", "--strip "}) {
            RunResult r = RunProgram(std::string(strip) + "-q -f " + c.name + " -o out.png", dir.path());
            ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
            // With --strip the answer has to be plain none, so the sRGB chunk must be gone too,
            // not only pHYs.
            EXPECT_EQ(PhysOf(ReadFile(dir / "out.png")), *strip ? "none" : c.png + std::string(" +sRGB")) << c.name;
            r = RunProgram(std::string(strip) + "-q -f " + c.name + " -o out.bmp", dir.path());
            ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
            EXPECT_EQ(BmpDensity(ReadFile(dir / "out.bmp")), *strip ? "0 0" : c.bmp) << c.name;
        }
    }
}

// ---- A BMP file's own DIB ----

TEST(BmpInput, AStandardBmpGivesTheLibrarysResultOnItsOwnDibByteForByte)
{
    ScratchDir dir;
    const Picture p = TestPicture(13, 9, 6);   // rows of 39 bytes and 1 byte of padding
    const struct {
        const char *what;
        Bytes file;
        bool own;   // the file's DIB goes to the library as it is
    } cases[] = {
        {"bottom-up", Bmp24(p, 3000, 2000), true},
        {"bottom-up with a colour table", Bmp24(p, 3000, 2000, 3), true},
        {"top-down", Bmp24(p, 3000, 2000, 0, true), false},
    };
    for (const auto &c : cases) {
        WriteFile(dir / "in.bmp", c.file);
        // A DIB is the BMP file without its 14-byte file header.
        Bytes dib(c.file.begin() + 14, c.file.end());
        Bytes standard;
        LibraryReduction(p, PAL_POPULARITY, DITHER_ORDERED, &standard);
        // The library is called directly on the file's own bytes, colour table and padding
        // included. For the top-down file the expectation is the result for the plain picture p.
        void *result = c.own ? QUANTIZEDIB(dib.data(), PAL_POPULARITY, DITHER_ORDERED, nullptr) : nullptr;
        Bytes want = standard;
        if (result) {
            // The result is copied before its memory is unlocked and freed. Its length is taken
            // from the standard result, which has the same picture size.
            want.assign(static_cast<uint8_t *>(result), static_cast<uint8_t *>(result) + standard.size());
            GlobalUnlock(GlobalHandle(result));
            GlobalFree(GlobalHandle(result));
        }
        // A null result for a DIB meant to go in as it is stops the test here; otherwise the
        // standard result would quietly stand in for it.
        ASSERT_TRUE(!c.own || result) << c.what;
        Bytes file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        mt::Put32(&file[2], uint32_t(14 + want.size()));
        // The pixels begin behind the file header, the info header and 256 table entries of 4
        // bytes: 1078.
        mt::Put32(&file[10], 14 + 40 + 1024);
        file.insert(file.end(), want.begin(), want.end());
        // --strip has to come first: the second round writes the resolution into the same expected
        // file, which must still be without it in the first.
        for (const char *strip : {"--strip ", ""}) {
            const RunResult r = RunProgram(std::string(strip) + "-p popularity -d ordered -f in.bmp -o out.bmp", dir.path());
            ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
            if (!*strip) {
                // Offsets 24 and 28 of the info header, so 38 and 42 of the file, hold the pixels
                // per metre. These two fields are the only difference between the rounds.
                mt::Put32(&file[14 + 24], 3000);
                mt::Put32(&file[14 + 28], 2000);
            }
            EXPECT_TRUE(ReadFile(dir / "out.bmp") == file) << c.what << " " << strip;
        }
    }
}

// ---- Notes ----

TEST(Notes, WhatChangesThePixelsIsSaidUnlessQuiet)
{
    ScratchDir dir;
    const Picture p = TestPicture(24, 13, 7);   // more than 256 colours
    // One partly transparent level for every pixel, so the background shows through everywhere.
    Bytes alpha(size_t(p.width) * p.height, 100);
    Bytes cmyk(size_t(p.width) * p.height * 4);
    for (size_t i = 0; i < cmyk.size(); i++)
        cmyk[i] = uint8_t(i * 7);
    Picture few = p;
    for (size_t i = 0; i < few.rgb.size(); i++)
        few.rgb[i] = i % 9 < 3 ? 13 : 200;   // two colours, neither in the palette
    // Each input is made to cause exactly one note. The junk profile has a correct APP2 prefix but
    // 200 bytes of 7 behind it, so it is found and then cannot be read.
    const struct {
        const char *name;
        Bytes file;
        const char *note;
    } cases[] = {
        {"alpha.png", EncodePngRgb(p, &alpha), "alpha flattened onto the background colour"},
        {"turned.png", PngWith(p, {PngChunk("eXIf", Exif(8))}),
         "EXIF orientation 8 applied: turned a quarter anticlockwise"},
        {"gamma.png", PngWith(p, {Gama(100000)}), "PNG gamma 1 converted to sRGB"},
        {"cmyk.jpg", Jpeg(p, 0, 1, 1, {}, &cmyk), "CMYK converted to RGB without a profile"},
        {"junk-profile.jpg", Jpeg(p, 0, 1, 1, {JpegApp(0xE2, std::string("ICC_PROFILE\0\1\1", 14), Bytes(200, 7))}),
         "unreadable ICC profile ignored: colours taken as sRGB"},
        {"few.png", PngWith(few, {}), "the picture has only 2 colours, yet the reduction changes some of them"},
    };
    for (const auto &c : cases) {
        WriteFile(dir / c.name, c.file);
        RunResult r = RunProgram(std::string("-f ") + c.name + " -o out.png", dir.path());
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // The whole error output is compared, so a second note or another wording fails too.
        EXPECT_EQ(r.err, "morvelta: " + std::string(c.name) + ": " + c.note + "\n");
        r = RunProgram(std::string("-q -f ") + c.name + " -o out.png", dir.path());
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
    }
    // Errors name the file the same way.
    const Bytes whole = PngWith(p, {});
    // 40 bytes hold the signature (8), the IHDR chunk (25) and 7 bytes of the next chunk, so the
    // file breaks off before its pixels.
    WriteFile(dir / "cut.png", Bytes(whole.begin(), whole.begin() + 40));
    const RunResult r = RunProgram("-q -f cut.png -o out.png", dir.path());
    EXPECT_EQ(r.status, 1);
    // A match at position 0 means that the output starts with this text; the rest of the wording
    // is left open. -q is given, so it silences notes but not errors.
    EXPECT_EQ(r.err.rfind("morvelta: cut.png: ", 0), 0u) << r.err;
}

}  // namespace
