// Writes the hostile files of tests/data/hostile into the current folder;
// run by make-hostile.sh. Each is a small file that once cost the program
// memory, read out of bounds or gave made-up pixels; README.md says what
// each one is. Every one of them must be refused.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <zlib.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

static void Write(const std::string &name, const Bytes &b)
{
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        std::perror(name.c_str());
        std::exit(1);
    }
}

static void Be32(Bytes &b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
}
static void Le16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
static void Le32(Bytes &b, uint32_t v)
{
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}

// A PNG chunk with its CRC.
static void Chunk(Bytes &png, const char *type, const Bytes &data)
{
    Be32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Be32(png, uint32_t(crc32(0, png.data() + start, unsigned(png.size() - start))));
}

static Bytes PngStart(uint32_t width, uint32_t height, int depth, int colorType)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    return png;
}

static Bytes Deflate(const Bytes &raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// A little-endian TIFF of one 8-bit grey page: its directory (tags in
// order, each a tag, a type, a count of 1 and a value) right after the
// header, then data.
static Bytes Tiff(const std::vector<std::pair<uint16_t, uint32_t>> &tags, const Bytes &data)
{
    Bytes tiff = {'I', 'I', 42, 0};
    Le32(tiff, 8);
    Le16(tiff, uint32_t(tags.size()));
    for (const auto &[tag, value] : tags) {
        const bool isShort = tag == 258 || tag == 259 || tag == 262 || tag == 277;
        Le16(tiff, tag);
        Le16(tiff, isShort ? 3 : 4);
        Le32(tiff, 1);
        if (isShort) {
            Le16(tiff, value);
            Le16(tiff, 0);
        } else {
            Le32(tiff, value);
        }
    }
    Le32(tiff, 0);
    tiff.insert(tiff.end(), data.begin(), data.end());
    return tiff;
}

// A 64 x 48 photo-like JPEG, 4:2:0, made with libjpeg.
static Bytes Jpeg(bool progressive)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5 + ((x * 7 + y * 3) % 11));
            p[2] = uint8_t(255 - x * 2 - y);
        }
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[size_t(c.next_scanline) * w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The offset of the first marker 0xFF code (its 0xFF byte).
static size_t Marker(const Bytes &jpeg, uint8_t code)
{
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    std::fprintf(stderr, "marker %02x not found\n", code);
    std::exit(1);
}

static void SetSofSize(Bytes &jpeg, uint8_t sof, uint16_t width, uint16_t height)
{
    const size_t at = Marker(jpeg, sof);
    jpeg[at + 5] = uint8_t(height >> 8);
    jpeg[at + 6] = uint8_t(height);
    jpeg[at + 7] = uint8_t(width >> 8);
    jpeg[at + 8] = uint8_t(width);
}

int main()
{
    // BMP: a 52-byte header asking for alpha bit fields (compression 6),
    // the file ending right after the header: the alpha mask is not there.
    {
        Bytes bmp = {'B', 'M'};
        Le32(bmp, 66);
        Le32(bmp, 0);
        Le32(bmp, 66);
        Le32(bmp, 52);
        Le32(bmp, 1);
        Le32(bmp, 1);
        Le16(bmp, 1);
        Le16(bmp, 32);
        Le32(bmp, 6);
        for (int i = 0; i < 5; i++)
            Le32(bmp, 0);
        Le32(bmp, 0xFF0000);
        Le32(bmp, 0xFF00);
        Le32(bmp, 0xFF);
        Write("bmp-alphabitfields-header52.bmp", bmp);
    }
    // JPEG: cut copies, a lying SOF, bad tables and component ids.
    {
        const Bytes good = Jpeg(false), progressive = Jpeg(true);
        Bytes cut(good.begin(), good.begin() + long(good.size() * 3 / 5));
        Write("jpeg-cut.jpg", cut);
        cut.insert(cut.end(), {0xFF, 0xD9});
        Write("jpeg-cut-eoi.jpg", cut);
        Bytes cutProgressive(progressive.begin(), progressive.begin() + long(progressive.size() * 3 / 5));
        Write("jpeg-progressive-cut.jpg", cutProgressive);

        Bytes huge = good;
        SetSofSize(huge, 0xC0, 16384, 16384);
        Write("jpeg-sof-16384.jpg", huge);
        huge = progressive;
        SetSofSize(huge, 0xC2, 16384, 16384);
        Write("jpeg-progressive-sof-16384.jpg", huge);

        Bytes table = good;
        // The first DHT's 16 code counts, all 255: far more codes than fit.
        const size_t dht = Marker(table, 0xC4);
        for (int i = 0; i < 16; i++)
            table[dht + 5 + i] = 255;
        Write("jpeg-bad-huffman-table.jpg", table);

        Bytes component = good;
        component[Marker(component, 0xDA) + 5] = 255;   // the first component selector of the SOS
        Write("jpeg-bad-component-id.jpg", component);

        // Image data that decodes only with bytes left over before the end
        // marker: the frame marker changed from baseline (SOF0) to
        // arithmetic coding (SOF9), and 60 bytes cut out of the entropy data
        // a tenth of the way in.
        Bytes arithmetic = good;
        arithmetic[Marker(arithmetic, 0xC0) + 1] = 0xC9;
        Write("jpeg-sof9.jpg", arithmetic);
        Bytes middle = good;
        const size_t sos = Marker(middle, 0xDA);
        const size_t data = sos + 2 + (size_t(middle[sos + 2]) << 8 | middle[sos + 3]);
        const size_t from = data + (middle.size() - data) / 10;
        middle.erase(middle.begin() + long(from), middle.begin() + long(from + 60));
        Write("jpeg-cut-middle.jpg", middle);
    }
    // PNG: ancillary chunks declaring 2 GB, an index past the palette, a
    // lying IHDR.
    for (const char *type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
        Bytes png = PngStart(1, 1, 8, 2);
        Be32(png, 0x7FFFFFFF);
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), {'k', 0});
        std::string name = std::string("png-") + type + "-2g.png";
        for (char &ch : name)
            ch = char(std::tolower(ch));
        Write(name, png);
    }
    {
        Bytes png = PngStart(4, 2, 8, 3);
        Chunk(png, "PLTE", {255, 0, 0, 0, 0, 255});
        Chunk(png, "IDAT", Deflate({0, 0, 1, 0, 1, 0, 1, 5, 1, 0}));
        Chunk(png, "IEND", {});
        Write("png-palette-index.png", png);
    }
    // An 8 x 8 RGB PNG whose zlib stream ends with a wrong Adler-32, the
    // chunk's CRC made for the changed bytes.
    {
        Bytes rows;
        for (int y = 0; y < 8; y++) {
            rows.push_back(0);
            for (int x = 0; x < 8 * 3; x++)
                rows.push_back(uint8_t(x * 9 + y * 31));
        }
        Bytes stream = Deflate(rows);
        stream.back() ^= 0x5A;
        Bytes png = PngStart(8, 8, 8, 2);
        Chunk(png, "IDAT", stream);
        Chunk(png, "IEND", {});
        Write("png-adler32.png", png);
    }
    {
        Bytes png = PngStart(16384, 16384, 8, 2);
        Chunk(png, "IDAT", Deflate(Bytes(30000, 0)));
        Chunk(png, "IEND", {});
        Write("png-16384-small.png", png);
    }
    // APNG: a first frame outside its canvas, and a 16384 x 16384 canvas
    // over a 1 x 1 first frame (the still image that should fill it is 2
    // bytes of deflate).
    for (int hostile = 0; hostile < 2; hostile++) {
        const uint32_t side = hostile ? 16384 : 4;
        Bytes png = PngStart(side, side, 8, 2);
        Bytes actl;
        Be32(actl, 2);
        Be32(actl, 0);
        Chunk(png, "acTL", actl);
        Chunk(png, "IDAT", Deflate({0}));
        Bytes fctl;
        for (uint32_t v : {0u, 1u, 1u, hostile ? 0u : 4u, 0u})
            Be32(fctl, v);
        fctl.insert(fctl.end(), {0, 1, 0, 1, 0, 0});
        Chunk(png, "fcTL", fctl);
        Bytes fdat;
        Be32(fdat, 1);
        const Bytes pixel = Deflate({0, 1, 2, 3});
        fdat.insert(fdat.end(), pixel.begin(), pixel.end());
        Chunk(png, "fdAT", fdat);
        Chunk(png, "IEND", {});
        Write(hostile ? "png-apng-canvas-16384.png" : "png-apng-frame-outside.png", png);
    }
    // WebP: lossless with alpha declaring 16384 x 16384 in 34 bytes, and
    // a lossy key frame declaring 16383 x 16383 over a few bytes.
    {
        Bytes webp = {'R', 'I', 'F', 'F'};
        Le32(webp, 26);
        webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
        Le32(webp, 14);
        webp.push_back(0x2F);
        const uint32_t bits = 16383u | 16383u << 14 | 1u << 28;   // width-1, height-1, alpha, version 0
        Le32(webp, bits);
        webp.insert(webp.end(), {0x00, 0x10, 0x88, 0x88, 0x08, 0x00, 0x00, 0x00, 0x00});
        Write("webp-lossless-alpha-16384.webp", webp);

        Bytes lossy = {'R', 'I', 'F', 'F'};
        Le32(lossy, 4 + 8 + 20);
        lossy.insert(lossy.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', ' '});
        Le32(lossy, 20);
        // Frame tag: key frame, version 0, shown, first partition of 10 bytes.
        const uint32_t tag = 0 | 0 << 1 | 1 << 4 | 10 << 5;
        lossy.insert(lossy.end(), {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9D, 0x01, 0x2A});
        Le16(lossy, 16383);
        Le16(lossy, 16383);
        lossy.insert(lossy.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        Write("webp-lossy-16383.webp", lossy);
    }
    // PNM: a header promising 16000 x 16000 pixels over a few bytes.
    {
        const std::string ppm = "P6\n16000 16000\n255\n\x01\x02\x03";
        Write("pnm-16000-truncated.ppm", Bytes(ppm.begin(), ppm.end()));
    }
    // TIFF: 16384 x 16384 grey pixels over a few bytes, in one Deflate
    // strip (the zlib stream of 100000 zero bytes: six rows), in one tile
    // of 16384 x 16384 stored plainly, and in a strip that lies past the
    // end of the file. The directory of 9 entries ends at 8 + 2 + 108 + 4.
    {
        const uint32_t data = 8 + 2 + 9 * 12 + 4;
        const Bytes zlib = Deflate(Bytes(100000, 0));
        Write("tiff-16384-deflate-strip.tif",
              Tiff({{256, 16384}, {257, 16384}, {258, 8}, {259, 8}, {262, 1}, {273, data}, {277, 1}, {278, 16384},
                    {279, uint32_t(zlib.size())}}, zlib));
        Write("tiff-16384-tile.tif",
              Tiff({{256, 16384}, {257, 16384}, {258, 8}, {259, 1}, {262, 1}, {322, 16384}, {323, 16384},
                    {324, data}, {325, 64}}, Bytes(64, 0x80)));
        Write("tiff-strip-past-the-end.tif",
              Tiff({{256, 4}, {257, 4}, {258, 8}, {259, 1}, {262, 1}, {273, 1000}, {277, 1}, {278, 4}, {279, 16}},
                   Bytes(16, 0x80)));
    }
    // TIFF: an 8 x 8 palette image of 8 bits without a colour map, and with
    // one of 48 values (16 entries) where 8-bit indices need 768. The short
    // map is one more entry, SHORTs at the end of the file.
    {
        const uint32_t data = 8 + 2 + 9 * 12 + 4;
        Bytes indices(64);
        for (size_t i = 0; i < indices.size(); i++)
            indices[i] = uint8_t(i * 3);
        const std::vector<std::pair<uint16_t, uint32_t>> tags = {
            {256, 8}, {257, 8}, {258, 8}, {259, 1}, {262, 3}, {273, data + 12}, {277, 1}, {278, 8}, {279, 64}};
        // Without the map the pixels follow the directory of 9 entries.
        const Bytes none = Tiff({{256, 8}, {257, 8}, {258, 8}, {259, 1}, {262, 3}, {273, data}, {277, 1}, {278, 8}, {279, 64}},
                    indices);
        Write("tiff-palette-no-colormap.tif", none);
        Bytes shortMap = Tiff(tags, indices);
        // The tenth entry: ColorMap (320), SHORT, 48 values after the pixels.
        shortMap[8] = 10;
        Bytes entry;
        Le16(entry, 320);
        Le16(entry, 3);
        Le32(entry, 48);
        Le32(entry, data + 12 + 64);
        shortMap.insert(shortMap.begin() + long(data - 4), entry.begin(), entry.end());
        for (uint32_t v = 0; v < 48; v++)
            Le16(shortMap, v * 1000);
        Write("tiff-palette-short-colormap.tif", shortMap);
    }
    // GIF: a logical screen of 16000 x 16000 around a 1 x 1 frame.
    {
        Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
        Le16(gif, 16000);
        Le16(gif, 16000);
        gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
        gif.insert(gif.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'});
        Write("gif-screen-16000.gif", gif);
    }
    return 0;
}
