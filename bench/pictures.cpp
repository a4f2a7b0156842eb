/*
 * Builds pictures in memory as packed DIBs. BlankPicture lays out the header and zeroed rows, then
 * DrawPhoto or DrawFlat fills the pixels in place, or ReadBmp copies them from a file; DrawPicture
 * chooses size and painter from the name. All variation comes from PictureHash or from a generator
 * with a fixed seed, so neither time nor outside state enters a drawing. WriteBmp only has to put
 * a 14-byte file header before the block.
 */
#include "pictures.h"

#include "bytes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using mt::Get32;
using mt::Put32;

// The limits are tested before the conversion because converting a double outside the target's
// range is undefined. Fractions are cut, not rounded: 254.9 gives 254.
uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v)); }

// sin(2 pi (a u + b v) + phase) = sin(A) cos(B) + cos(A) sin(B): the smooth
// parts are separable, so each is two tables, one per column and one per row.
struct Wave {
    std::vector<double> su, cu, sv, cv;
    // a and b count the cycles across the full width and height, and the phase goes into the
    // column tables alone. For 4000 x 3000 this takes 7000 sine and cosine pairs instead of 12
    // million sines.
    Wave(int32_t w, int32_t h, double a, double b, double phase) : su(w), cu(w), sv(h), cv(h)
    {
        const double tau = 6.283185307179586;
        for (int32_t x = 0; x < w; ++x) {
            su[x] = std::sin(tau * a * x / w + phase);
            cu[x] = std::cos(tau * a * x / w + phase);
        }
        for (int32_t y = 0; y < h; ++y) {
            sv[y] = std::sin(tau * b * y / h);
            cv[y] = std::cos(tau * b * y / h);
        }
    }
    double at(int32_t x, int32_t y) const { return su[x] * cv[y] + cu[x] * sv[y]; }
};

// A photograph's statistics: broad gradients, a fine texture whose strength
// varies over the picture, and sensor noise on every component. The picture
// is the window at (x0, y0) of one of w x h (the whole of it when that is
// the picture's own size).
void DrawPhoto(Picture *pic, int32_t w, int32_t h, int32_t x0, int32_t y0)
{
    // The waves span the full w x h, and the loops below use coordinates in that full picture, so
    // a window gets exactly the pixels the whole picture has there.
    const Wave r1(w, h, 1.3, 0.7, 0.0), g1(w, h, 2.1, -1.1, 1.0), b1(w, h, 0.9, 1.7, 2.0);
    const Wave tex(w, h, 40.0, 23.0, 0.5), tex2(w, h, -17.0, 31.0, 1.5);
    uint8_t *rows = pic->dib.data() + 40;
    for (int32_t y = y0; y < y0 + pic->height; ++y) {
        uint8_t *p = rows + size_t(y - y0) * size_t(pic->stride());
        const double v = double(y) / h;
        for (int32_t x = x0; x < x0 + pic->width; ++x, p += 3) {
            const double u = double(x) / w;
            // The factor with r1 runs from 0 to 1, so the first texture fades out where the red
            // wave is at its lowest and reaches 22 where it peaks.
            const double t = 22.0 * tex.at(x, y) * (0.5 + 0.5 * r1.at(x, y)) + 12.0 * tex2.at(x, y);
            // One hash serves all three components through separate 5-bit fields. Each gives -16
            // to 15, scaled to noise between -9.6 and 9.
            const uint32_t n = PictureHash(uint32_t(x), uint32_t(y));
            const double nr = double(int(n & 31) - 16) * 0.6;
            const double ng = double(int((n >> 5) & 31) - 16) * 0.6;
            const double nb = double(int((n >> 10) & 31) - 16) * 0.6;
            p[2] = Clamp(40 + 150 * v + 45 * r1.at(x, y) + t + nr);
            p[1] = Clamp(70 + 90 * u + 55 * g1.at(x, y) + 0.8 * t + ng);
            p[0] = Clamp(110 + 100 * (1 - v) + 45 * b1.at(x, y) - 0.6 * t + nb);
        }
    }
}

// A screenshot's statistics: a desktop colour, windows with title bars and
// borders, and lines of "text" in a dark colour on light panels.
void DrawFlat(Picture *pic)
{
    const int32_t w = pic->width, h = pic->height;
    static const uint8_t colors[12][3] = {  // red, green, blue
        {58, 110, 165}, {236, 236, 236}, {255, 255, 255}, {20, 20, 20},   {0, 84, 227},
        {212, 208, 200}, {128, 128, 128}, {255, 204, 0},  {46, 139, 87}, {178, 34, 34},
        {245, 245, 220}, {90, 90, 110},
    };
    // One colour index per pixel, starting as the desktop colour 0. Windows are painted here in
    // order, later ones over earlier ones, and turned into pixels at the end.
    std::vector<uint8_t> idx(size_t(w) * size_t(h), 0);
    uint32_t state = 12345;
    auto next = [&](uint32_t range) {
        // The low bits of such a generator repeat after short periods, so the result is taken from
        // bit 8 upwards. Each call advances the shared state: adding, dropping or reordering one
        // changes everything drawn after it.
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    // Fills a half-open rectangle clipped to the picture, which lets windows hang over its edges.
    auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c) {
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        if (x1 > w) x1 = w;
        if (y1 > h) y1 = h;
        for (int32_t y = y0; y < y1; ++y)
            std::memset(&idx[size_t(y) * size_t(w) + size_t(x0)], c, size_t(x1 > x0 ? x1 - x0 : 0));
    };
    // The count grows with the area: 4000 x 3000 gives 12 + 2 = 14 windows, 301 x 211 just the 2.
    // The product needs 64 bits, since 12 times 20000 x 20000 is 4.8 billion.
    const int windows = int(12 * int64_t(w) * h / 12000000) + 2;
    for (int i = 0; i < windows; ++i) {
        const int32_t ww = int32_t(w / 6 + next(uint32_t(w / 3)));
        const int32_t wh = int32_t(h / 6 + next(uint32_t(h / 3)));
        const int32_t x0 = int32_t(next(uint32_t(w))) - ww / 4, y0 = int32_t(next(uint32_t(h))) - wh / 4;
        fill(x0 - 1, y0 - 1, x0 + ww + 1, y0 + wh + 1, 6);      // border
        fill(x0, y0, x0 + ww, y0 + wh, uint8_t(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 10));
        fill(x0, y0, x0 + ww, y0 + 24, uint8_t(i % 2 ? 4 : 11));  // title bar
        fill(x0 + ww - 22, y0 + 4, x0 + ww - 6, y0 + 20, 9);
        // Lines of words: dashes of the text colour.
        for (int32_t ty = y0 + 40; ty + 10 < y0 + wh - 10; ty += 18) {
            int32_t tx = x0 + 12;
            while (tx < x0 + ww - 40) {
                const int32_t len = int32_t(8 + next(60));
                // The dash's lines are 1 to 3 rows apart and each picks its colour anew, about one
                // in eight taking colour 8, so the rows of a word differ.
                for (int32_t yy = ty; yy < ty + 9; yy += 1 + int32_t(next(3)))
                    fill(tx, yy, tx + len, yy + 1, uint8_t(next(8) ? 3 : 8));
                tx += len + 7;
            }
        }
        if (i % 4 == 0)
            fill(x0 + 20, y0 + wh - 60, x0 + 140, y0 + wh - 30, 7);  // a button
    }
    uint8_t *rows = pic->dib.data() + 40;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *p = rows + size_t(y) * size_t(pic->stride());
        const uint8_t *c = &idx[size_t(y) * size_t(w)];
        for (int32_t x = 0; x < w; ++x, p += 3) {
            // The table is in red, green, blue order, while a DIB stores blue first.
            p[0] = colors[c[x]][2];
            p[1] = colors[c[x]][1];
            p[2] = colors[c[x]][0];
        }
    }
}

}  // namespace

uint32_t PictureHash(uint32_t x, uint32_t y)
{
    // For a fixed y each step is reversible (odd multipliers, xor with a shifted copy), so
    // different x never collide. The constant added to y keeps position (0, 0) from hashing to 0.
    // The photo noise and the random test pictures depend on these exact values.
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

Picture BlankPicture(const std::string &name, int32_t width, int32_t height)
{
    Picture pic;
    pic.name = name;
    pic.width = width;
    pic.height = height;
    // Width and height must be set by now, as pixelBytes is computed from them. Rows are padded to
    // 4 bytes: width 577 needs 1731 and takes 1732.
    pic.dib.assign(40 + pic.pixelBytes(), 0);
    uint8_t *d = pic.dib.data();
    Put32(d + 0, 40);
    Put32(d + 4, uint32_t(width));
    // A negative height is stored as its two's complement, which marks the rows as top-down.
    // Fields not written here stay 0, including the compression, where 0 means uncompressed.
    Put32(d + 8, uint32_t(height));
    d[12] = 1;
    d[14] = 24;
    Put32(d + 20, uint32_t(pic.pixelBytes()));
    return pic;
}

bool DrawPicture(const std::string &name, Picture *picture)
{
    int32_t w = 0, h = 0;
    bool photo = false;
    if (name == "crop512") {
        // The middle of photo12, at its size.
        *picture = BlankPicture(name, 512, 512);
        // Pixel (0, 0) of the crop is pixel (1744, 1244) of photo12, noise included.
        DrawPhoto(picture, 4000, 3000, 2000 - 256, 1500 - 256);
        return true;
    }
    if (name == "thumb") {
        w = 256; h = 192; photo = true;
    } else if (name == "photo025") {
        w = 577; h = 433; photo = true;
    } else if (name == "photo12") {
        w = 4000; h = 3000; photo = true;
    } else if (name == "photo1") {
        w = 1155; h = 866; photo = true;
    } else if (name == "flat12") {
        w = 4000; h = 3000;
    } else {
        int ww = 0, hh = 0;
        if (std::sscanf(name.c_str(), "photo:%dx%d", &ww, &hh) == 2)
            photo = true;
        else if (std::sscanf(name.c_str(), "flat:%dx%d", &ww, &hh) != 2)
            return false;
        // Checked before the picture is assigned, so a refused name leaves the caller's picture as
        // it was.
        if (ww < 1 || hh < 1 || ww > 20000 || hh > 20000)
            return false;
        w = ww; h = hh;
    }
    *picture = BlankPicture(name, w, h);
    if (photo)
        DrawPhoto(picture, w, h, 0, 0);
    else
        DrawFlat(picture);
    return true;
}

bool ReadBmp(const std::string &path, const std::string &name, Picture *picture,
             std::string *error)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> file;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        file.insert(file.end(), buf, buf + got);
    std::fclose(f);
    // 54 is the file header's 14 bytes plus the 40 of the DIB header. The size is tested first,
    // which covers all the fixed offsets read here and below.
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || Get32(&file[14]) != 40) {
        *error = path + ": not a BMP with a 40-byte header";
        return false;
    }
    const int32_t w = int32_t(Get32(&file[18])), h = int32_t(Get32(&file[22]));
    const uint32_t bits = file[28] | file[29] << 8, compression = Get32(&file[30]);
    const uint32_t offset = Get32(&file[10]);
    // Negative heights are let through for top-down files. The lower bound also keeps out -2^31,
    // which pixelBytes could not negate.
    if (bits != 24 || compression != 0 || w <= 0 || h == 0 || w > 100000 || h > 100000 || h < -100000) {
        *error = path + ": not an uncompressed 24-bit BMP";
        return false;
    }
    Picture pic = BlankPicture(name, w, h);
    // The offset is compared first because the subtraction is unsigned: 60 - 70 would wrap to a
    // huge size and pass.
    if (offset > file.size() || file.size() - offset < pic.pixelBytes()) {
        *error = path + ": truncated";
        return false;
    }
    // Only the rows come from the file; the header is the one BlankPicture made, so resolution and
    // colour counts are not carried over.
    std::memcpy(pic.dib.data() + 40, &file[offset], pic.pixelBytes());
    *picture = std::move(pic);
    return true;
}

bool WriteBmp(const std::string &path, const Picture &picture)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    uint8_t head[14] = {'B', 'M'};
    Put32(head + 2, uint32_t(14 + picture.dib.size()));
    Put32(head + 10, 54);
    const bool ok = std::fwrite(head, 1, 14, f) == 14 &&
                    std::fwrite(picture.dib.data(), 1, picture.dib.size(), f) == picture.dib.size();
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors that show up only when buffered data is flushed.
    return std::fclose(f) == 0 && ok;
}
