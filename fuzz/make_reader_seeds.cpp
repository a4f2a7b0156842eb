// Writes the seed files of the reader fuzz targets (fuzz/corpus/{bmp,png,jpeg,webp,pnm,gif,tiff})
// into the current folder; run by make-seeds.sh. Small images of every colour
// type and layout the readers handle, made with the libraries' own encoders,
// and BMPs of every header size with every compression value.
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
// Fills w * h * ch bytes from a ramp XORed with bits of a linear congruential generator. The
// unsigned arithmetic wraps by definition, so equal arguments give equal bytes and a rerun writes
// the same noise. Callers with packed or padded rows pass the row's byte count as w and 1 as ch.
static std::vector<unsigned char> Pixels(int w, int h, int ch, unsigned seed) {
  std::vector<unsigned char> p(size_t(w) * h * ch);
  for (size_t i = 0; i < p.size(); ++i) { seed = seed * 1103515245u + 12345u; p[i] = (unsigned char)((i * 37 / ch) ^ (seed >> 20)); }
  return p;
}
// Nothing here creates folders, so the one named in path has to exist before the call.
static void Write(const std::string &path, const void *d, size_t n) { FILE *f = fopen(path.c_str(), "wb"); fwrite(d, 1, n, f); fclose(f); }
static void Png(const std::string &path, int w, int h, int color, int depth, int interlace) {
  FILE *f = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, color, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Samples per pixel; a palette image counts as one, its index.
  int ch = color == PNG_COLOR_TYPE_RGB ? 3 : color == PNG_COLOR_TYPE_RGBA ? 4 : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[16]; for (int i = 0; i < 16; ++i) { pal[i].red = i * 16; pal[i].green = 255 - i * 16; pal[i].blue = i * 7; }
    png_set_PLTE(png, info, pal, 16);
    // Only the first four palette entries get an alpha value; PNG treats the other twelve as
    // opaque.
    png_byte trans[4] = {0, 128, 255, 64}; png_set_tRNS(png, info, trans, 4, nullptr);
  }
  png_write_info(png, info);
  // Rounds up to whole bytes, since samples below 8 bits are packed: 9 pixels of 1 bit take (9 +
  // 7) / 8 = 2 bytes, 6 pixels of 4 bits take 31 / 8 = 3.
  size_t rowBytes = (size_t(w) * ch * depth + 7) / 8;
  std::vector<unsigned char> px = Pixels(int(rowBytes), h, 1, 7);
  // Keeps the indices inside the 16-entry palette. At depth 4 a byte holds two indices of 0 .. 15
  // and any value will do; at depth 8 the byte is one index, so its high half is cleared.
  if (color == PNG_COLOR_TYPE_PALETTE) for (auto &b : px) b &= depth == 4 ? 0xFF : 0x0F;
  // Gives 7 passes for Adam7 and 1 without interlacing. The full rows are handed over again in
  // each pass and libpng picks out the pixels that belong to it, so the inner loop must run over
  // the whole height every time.
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) for (int y = 0; y < h; ++y) png_write_row(png, &px[y * rowBytes]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}
// 8-bit RGB of smooth gradients, large enough (a megabyte of image data)
// for the PNG reader to inflate its image data ahead, on a second thread.
static void LargeRgbPng(const std::string &path, int w, int h) {
  FILE *f = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The strongest compression, together with the smooth gradients, keeps the seed file small
  // although its inflated data is large.
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  std::vector<unsigned char> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    // The divisors keep the gradients from wrapping at the size main() asks for, 640 x 548: the
    // largest values are 639 / 3 = 213, 547 / 3 = 182 and 1186 / 5 = 237.
    for (int x = 0; x < w; ++x) { row[x * 3] = (unsigned char)(x / 3); row[x * 3 + 1] = (unsigned char)(y / 3); row[x * 3 + 2] = (unsigned char)((x + y) / 5); }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}
static void Jpeg(const std::string &path, int w, int h, int pf, int samp, int flags) {
  tjhandle t = tjInitCompress();
  std::vector<unsigned char> px = Pixels(w, h, tjPixelSize[pf], 3);
  // A null buffer with size 0 lets TurboJPEG allocate the output itself, which is why it is
  // released with tjFree() and not free().
  unsigned char *buf = nullptr; unsigned long n = 0;
  // The pitch of 0 means rows without padding, as Pixels() lays them out. An encoder error ends
  // the whole program with status 1, so no later seed is written.
  if (tjCompress2(t, px.data(), w, 0, h, pf, &buf, &n, samp, 70, flags) != 0) { fprintf(stderr, "jpeg: %s\n", tjGetErrorStr2(t)); exit(1); }
  Write(path, buf, n); tjFree(buf); tjDestroy(t);
}
// Returns a file's bytes and deletes it, so that a picture made only for embedding does not stay
// behind among the BMP seeds. c is an int because EOF must differ from the byte 0xFF.
static std::vector<unsigned char> ReadBack(const std::string &path) {
  std::vector<unsigned char> b; FILE *f = fopen(path.c_str(), "rb"); int c;
  while ((c = fgetc(f)) != EOF) b.push_back((unsigned char)c);
  fclose(f); remove(path.c_str()); return b;
}
// Appends the low n bytes of v, lowest first, as BMP stores its numbers: Put(b, 2835, 4) appends
// 13 0B 00 00 in hex.
static void Put(std::vector<unsigned char> &b, uint32_t v, int n) { for (int i = 0; i < n; ++i) b.push_back((unsigned char)(v >> (8 * i))); }
// A 4 x 3 BMP with the given header size and compression. Bit fields sit
// inside headers of 52 bytes and more (alpha from 56 on), the rest after the
// header; 4 and 5 embed a JPEG or PNG; 1 and 2 are RLE8 and RLE4.
static void Bmp(int headerSize, int compression, int bits, const std::vector<unsigned char> &embedded) {
  // Header, tables and pixels are built apart and joined at the end, because the file header in
  // front of them holds an offset and a size that depend on their lengths.
  const int w = 4, h = 3;
  std::vector<unsigned char> hdr, table, px;
  Put(hdr, headerSize, 4);
  // The 12-byte header has 16-bit dimensions, the others 32-bit ones. With the size field, the
  // longer form comes to exactly 16 bytes, which is all that a 16-byte header holds.
  if (headerSize == 12) { Put(hdr, w, 2); Put(hdr, h, 2); Put(hdr, 1, 2); Put(hdr, bits, 2); }
  else { Put(hdr, w, 4); Put(hdr, h, 4); Put(hdr, 1, 2); Put(hdr, bits, 2); }
  // Red, green, blue and alpha masks: 5-6-5 without alpha for 16 bits, one byte per component
  // otherwise.
  const uint32_t masks[4] = {bits == 16 ? 0xF800u : 0xFF0000u, bits == 16 ? 0x07E0u : 0xFF00u, bits == 16 ? 0x001Fu : 0xFFu, bits == 16 ? 0u : 0xFF000000u};
  const bool fields = compression == 3 || compression == 6;
  if (headerSize >= 40) {
    // The 0 after the compression is the image size at header offset 20, filled in below once the
    // pixel data exists. The colour count is 1 << bits up to 8 bits, such as 256 for 8, and 0
    // above.
    Put(hdr, compression, 4); Put(hdr, 0, 4); Put(hdr, 2835, 4); Put(hdr, 2835, 4); Put(hdr, bits && bits <= 8 ? 1u << bits : 0, 4); Put(hdr, 0, 4);
    // Adds masks only while the header has room: none at 40 bytes, three at 52, four from 56 on.
    // Without bit fields the same places hold zeros.
    for (int i = 0; i < 4 && hdr.size() + 4 <= size_t(headerSize); ++i) Put(hdr, fields ? masks[i] : 0, 4);
  }
  // Zero-fills the rest of the longer headers; for 12 and 16 bytes nothing is left to add.
  hdr.resize(headerSize, 0);
  const int inHeader = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
  // Writes the masks that did not fit into the header. A 40-byte header is followed by three for
  // compression 3 and four for 6; a 52-byte header is followed by the alpha mask alone, and only
  // for 6.
  if (fields) for (int i = inHeader; i < (compression == 6 ? 4 : 3); ++i) Put(table, masks[i], 4);
  // Entries take 3 bytes after the 12-byte header and 4 after the others, the last being 0.
  if (bits && bits <= 8) for (uint32_t i = 0; i < (1u << bits); ++i) { table.push_back((unsigned char)(i * 37)); table.push_back((unsigned char)(255 - i * 11)); table.push_back((unsigned char)(i * 5)); if (headerSize != 12) table.push_back(0); }
  // An RLE row is one run of four pixels and an end-of-line pair 0 0, and the pair 0 1 ends the
  // bitmap, 3 * 4 + 2 = 14 bytes in all. Uncompressed rows are padded to a multiple of 4 bytes: 4
  // pixels of 24 bits take (96 + 31) / 32 * 4 = 12, of 1 bit 4.
  if (compression == 4 || compression == 5) px = embedded;
  else if (compression == 1 || compression == 2) { for (int y = 0; y < h; ++y) { px.push_back(w); px.push_back((unsigned char)(compression == 1 ? y * 3 : 0x12 + y)); px.push_back(0); px.push_back(0); } px.push_back(0); px.push_back(1); }
  else { std::vector<unsigned char> p = Pixels(int((w * bits + 31) / 32 * 4), h, 1, unsigned(headerSize + compression)); px = p; }  // any index fits the full palette
  std::vector<unsigned char> f = {'B', 'M'};
  // The pixels start after the 14-byte file header, the info header and the tables: 14 + 40 + 0 =
  // 54 for 24 bits with a 40-byte header, 14 + 40 + 1024 = 1078 for 8 bits.
  const uint32_t offset = uint32_t(14 + hdr.size() + table.size());
  Put(f, uint32_t(offset + px.size()), 4); Put(f, 0, 4); Put(f, offset, 4);
  // Run-length and embedded data have a length that the dimensions do not give, so it is stored in
  // the header. This has to precede the insertion of hdr into f, which copies it.
  if (headerSize >= 40 && (compression == 1 || compression == 2 || compression == 4 || compression == 5)) { const uint32_t n = uint32_t(px.size()); for (int i = 0; i < 4; ++i) hdr[20 + i] = (unsigned char)(n >> (8 * i)); }
  f.insert(f.end(), hdr.begin(), hdr.end()); f.insert(f.end(), table.begin(), table.end()); f.insert(f.end(), px.begin(), px.end());
  Write("bmp/h" + std::to_string(headerSize) + "-c" + std::to_string(compression) + "-b" + std::to_string(bits) + ".bmp", f.data(), f.size());
}
// A 3 x 2 RGB APNG of two frames whose still image is no frame: the first
// frame, 2 x 1 at (1, 1), is in two fdAT chunks after IDAT.
static void PngChunk(std::vector<unsigned char> &f, const char *type, std::vector<unsigned char> d) {
  // The length counts the data alone, without type or checksum, and PNG stores it highest byte
  // first.
  for (int i = 3; i >= 0; --i) f.push_back((unsigned char)(d.size() >> (8 * i)));
  const size_t start = f.size(); f.insert(f.end(), type, type + 4); f.insert(f.end(), d.begin(), d.end());
  // The checksum covers the type and the data but not the length, hence the start taken after the
  // length was written.
  const uint32_t crc = uint32_t(crc32(0, f.data() + start, unsigned(f.size() - start)));
  for (int i = 3; i >= 0; --i) f.push_back((unsigned char)(crc >> (8 * i)));
}
static std::vector<unsigned char> Be(std::vector<uint32_t> v) { std::vector<unsigned char> b; for (uint32_t x : v) for (int i = 3; i >= 0; --i) b.push_back((unsigned char)(x >> (8 * i))); return b; }
// n goes in as the buffer's capacity, the worst case for this input, and comes back as the length
// used, to which z is then cut.
static std::vector<unsigned char> Z(std::vector<unsigned char> raw) { uLongf n = compressBound(uLong(raw.size())); std::vector<unsigned char> z(n); compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9); z.resize(n); return z; }
static void Apng(const std::string &path) {
  std::vector<unsigned char> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr = Be({3, 2}); ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); PngChunk(f, "IHDR", ihdr);
  PngChunk(f, "acTL", Be({2, 0}));
  PngChunk(f, "IDAT", Z(Pixels(10, 2, 1, 5)));
  // Frame control data of 26 bytes: five 32-bit numbers, a delay of 1/1 second as two 16-bit
  // numbers, and zero for the dispose and blend operations.
  auto fctl = [](uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y) { std::vector<unsigned char> c = Be({seq, w, h, x, y}); c.insert(c.end(), {0, 1, 0, 1, 0, 0}); return c; };
  // fcTL and fdAT chunks share one running sequence number, here 0 to 4 in file order; a chunk
  // added in between means renumbering those after it.
  PngChunk(f, "fcTL", fctl(0, 2, 1, 1, 1));
  // One row of two RGB pixels is a filter byte and 6 sample bytes. The filter byte is set to 0, no
  // filtering, because Pixels() would leave an arbitrary value there.
  std::vector<unsigned char> raw = Pixels(7, 1, 1, 6); raw[0] = 0; const std::vector<unsigned char> z = Z(raw);
  // Cuts one zlib stream in the middle. Neither half inflates alone: a reader has to drop the
  // 4-byte sequence number of each chunk and join the rest.
  std::vector<unsigned char> a = Be({1}), b = Be({2}); a.insert(a.end(), z.begin(), z.begin() + long(z.size() / 2)); b.insert(b.end(), z.begin() + long(z.size() / 2), z.end());
  PngChunk(f, "fdAT", a); PngChunk(f, "fdAT", b);
  PngChunk(f, "fcTL", fctl(3, 3, 2, 0, 0));
  // The second frame covers the full 3 x 2 canvas: two rows of 1 + 9 zero bytes, which are
  // unfiltered black.
  std::vector<unsigned char> c = Be({4}); const std::vector<unsigned char> z2 = Z(std::vector<unsigned char>(20, 0)); c.insert(c.end(), z2.begin(), z2.end()); PngChunk(f, "fdAT", c);
  PngChunk(f, "IEND", {});
  Write(path, f.data(), f.size());
}
// A TIFF of every sample layout the reader takes; pages > 1 adds pages.
static void Tiff(const std::string &path, int w, int h, int photometric, int bits, int samples, int extra, int compression, bool planar, bool tiled, int pages = 1) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w); TIFFSetField(t, TIFFTAG_IMAGELENGTH, h); TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples); TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric); TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG); TIFFSetField(t, TIFFTAG_ORIENTATION, 1 + page % 8);
    if (extra) { uint16_t type = uint16_t(extra); TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type); }
    // This setting belongs to the JPEG codec, so it must come after the compression tag. It lets
    // the rows be passed as RGB while libtiff stores YCbCr.
    if (compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // TIFF colour maps are 16 bits wide; a factor of 257 spreads 0 .. 255 over the full range, as
    // 255 * 257 = 65535.
    static uint16_t map[3][256]; for (int i = 0; i < 256; ++i) { map[0][i] = uint16_t(i * 257); map[1][i] = uint16_t((255 - i) * 257); map[2][i] = uint16_t(i * 40); }
    if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
    // Separate planes hold one sample per pixel each, so four planar samples mean 4 planes of 1,
    // while interleaved data is 1 plane of 4.
    const int planes = planar ? samples : 1, per = planar ? 1 : samples;
    if (tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16); TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
      // TIFFTileSize() works from the tags set so far, so the layout and tile tags have to come
      // first. The one tile is written at each position.
      std::vector<unsigned char> tile = Pixels(int(TIFFTileSize(t)), 1, 1, unsigned(bits + samples));
      // Tiles at the right and bottom edges are still full 16 x 16 ones: a 20 x 18 image takes
      // four, at x and y of 0 and 16.
      for (int p = 0; p < planes; ++p) for (int y = 0; y < h; y += 16) for (int x = 0; x < w; x += 16) TIFFWriteTile(t, tile.data(), uint32_t(x), uint32_t(y), 0, uint16_t(p));
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
      std::vector<unsigned char> px = Pixels(int((w * per * bits + 7) / 8), h, 1, unsigned(bits * samples));
      // Goes through the rows from top to bottom within a plane, as libtiff cannot go back in a
      // compressed strip.
      for (int p = 0; p < planes; ++p) for (int y = 0; y < h; ++y) TIFFWriteScanline(t, &px[size_t(y) * size_t((w * per * bits + 7) / 8)], uint32_t(y), uint16_t(p));
    }
    // Closes the current page so that the next round starts a new one; for a single page
    // TIFFClose() writes the directory.
    if (pages > 1) TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}
// A GIF of 16 colours whose first frame lies at (left, top), with a
// transparent index, interlaced or not, and frames - 1 more frames.
static void Gif(const std::string &path, int sw, int sh, int left, int top, int w, int h, bool interlaced, int transparent, int frames) {
  int error = 0; GifFileType *g = EGifOpenFileName(path.c_str(), false, &error);
  GifColorType colours[16]; for (int i = 0; i < 16; ++i) colours[i] = {GifByteType(i * 16), GifByteType(255 - i * 16), GifByteType(i * 9)};
  // The GIF89 version has to be chosen before the screen descriptor, which writes the file's
  // signature; the control extensions below need it.
  ColorMapObject *map = GifMakeMapObject(16, colours); EGifSetGifVersion(g, true); EGifPutScreenDesc(g, sw, sh, 4, 0, map);
  for (int f = 0; f < frames; ++f) {
    // The control block applies to the image that follows, so it is written before the image
    // descriptor. A transparent index of -1 means none.
    GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 5, transparent}; GifByteType ext[4]; EGifGCBToExtension(&gcb, ext); EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, left, top, w, h, interlaced, nullptr);
    // The mask keeps the indices inside the 16-entry map, and the seed changes with f so that the
    // frames differ.
    std::vector<unsigned char> px = Pixels(w, h, 1, unsigned(f + 3)); for (auto &b : px) b &= 15;
    for (int y = 0; y < h; ++y) EGifPutLine(g, &px[size_t(y) * size_t(w)], w);
  }
  GifFreeMapObject(map); EGifCloseFile(g, &error);
}
int main() {
  Png("png/rgb-7x5.png", 7, 5, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE);
  Png("png/rgba-interlaced-9x6.png", 9, 6, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7);
  Png("png/gray16-5x4.png", 5, 4, PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE);
  Png("png/gray-alpha-4x4.png", 4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE);
  Png("png/palette4-trns-6x3.png", 6, 3, PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE);
  Png("png/gray1-9x2.png", 9, 2, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE);
  Apng("png/apng-frames-after-still-3x2.png");
  // 548 rows of 1 + 640 * 3 bytes are 1052708 bytes, just over 1 << 20, while the 350720 pixels
  // stay below the fuzz target's limit of 1 << 20.
  LargeRgbPng("png/rgb-ahead-640x548.png", 640, 548);
  Tiff("tiff/gray1-g4-19x7.tif", 19, 7, PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTFAX4, false, false);
  Tiff("tiff/gray1-g3-9x5.tif", 9, 5, PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTFAX3, false, false);
  Tiff("tiff/gray4-packbits-tiled-20x18.tif", 20, 18, PHOTOMETRIC_MINISBLACK, 4, 1, 0, COMPRESSION_PACKBITS, false, true);
  Tiff("tiff/gray16-alpha-deflate-6x5.tif", 6, 5, PHOTOMETRIC_MINISBLACK, 16, 2, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_ADOBE_DEFLATE, false, false);
  Tiff("tiff/palette8-lzw-7x5.tif", 7, 5, PHOTOMETRIC_PALETTE, 8, 1, 0, COMPRESSION_LZW, false, false);
  Tiff("tiff/rgb8-lzw-tiled-17x17.tif", 17, 17, PHOTOMETRIC_RGB, 8, 3, 0, COMPRESSION_LZW, false, true);
  Tiff("tiff/rgba8-planar-5x4.tif", 5, 4, PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, true, false);
  Tiff("tiff/rgb16-planar-tiled-18x3.tif", 18, 3, PHOTOMETRIC_RGB, 16, 3, 0, COMPRESSION_ADOBE_DEFLATE, true, true);
  Tiff("tiff/cmyk8-6x6.tif", 6, 6, PHOTOMETRIC_SEPARATED, 8, 4, 0, COMPRESSION_NONE, false, false);
  Tiff("tiff/ycbcr-jpeg-16x16.tif", 16, 16, PHOTOMETRIC_YCBCR, 8, 3, 0, COMPRESSION_JPEG, false, false);
  Tiff("tiff/rgb8-three-pages-4x3.tif", 4, 3, PHOTOMETRIC_RGB, 8, 3, 0, COMPRESSION_PACKBITS, false, false, 3);
  Gif("gif/plain-7x5.gif", 7, 5, 0, 0, 7, 5, false, -1, 1);
  Gif("gif/interlaced-transparent-offset-12x10.gif", 12, 10, 2, 1, 9, 9, true, 4, 1);
  // The frame reaches x = 1 + 6 = 7 and y = 1 + 4 = 5 on a 5 x 4 screen, so a reader must clip it
  // on both sides.
  Gif("gif/animated-past-screen-5x4.gif", 5, 4, 1, 1, 6, 4, false, 2, 3);
  Jpeg("jpeg/rgb-420-8x8.jpg", 8, 8, TJPF_RGB, TJSAMP_420, 0);
  Jpeg("jpeg/rgb-444-13x7.jpg", 13, 7, TJPF_RGB, TJSAMP_444, 0);
  Jpeg("jpeg/gray-9x9.jpg", 9, 9, TJPF_GRAY, TJSAMP_GRAY, 0);
  Jpeg("jpeg/progressive-16x12.jpg", 16, 12, TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE);
  {
    // Both embedded pictures are 4 x 3, the size that Bmp() writes into its headers.
    Jpeg("bmp/embedded.jpg", 4, 3, TJPF_RGB, TJSAMP_444, 0);
    const std::vector<unsigned char> jpeg = ReadBack("bmp/embedded.jpg");
    Png("bmp/embedded.png", 4, 3, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE);
    const std::vector<unsigned char> png = ReadBack("bmp/embedded.png");
    for (int bits : {1, 4, 8, 24}) Bmp(12, 0, bits, {});
    for (int size : {16, 40, 52, 56, 64, 108, 124}) {
      // A 16-byte header ends before the compression field, so only 0 makes sense for it.
      const int limit = size == 16 ? 0 : 6;
      for (int c = 0; c <= limit; ++c) {
        // Picks a bit count that fits the compression: 8 and 4 for the two run-length forms, 16
        // and 32 for bit fields, 0 where an embedded picture brings its own.
        const int bits = c == 1 ? 8 : c == 2 ? 4 : c == 3 ? 16 : c == 4 || c == 5 ? 0 : c == 6 ? 32 : 24;
        // Bmp() looks at the embedded bytes only for compression 4 and 5, so passing the PNG with
        // the other values has no effect.
        Bmp(size, c, bits, c == 4 ? jpeg : png);
        if (c == 0) { Bmp(size, 0, 8, {}); Bmp(size, 0, 1, {}); }
        if (c == 3) Bmp(size, 3, 32, {});
      }
    }
  }
  {
    // The strides passed below are the unpadded row lengths, 7 * 3 = 21 and 6 * 4 = 24.
    std::vector<unsigned char> rgb = Pixels(7, 5, 3, 9), rgba = Pixels(6, 6, 4, 11);
    uint8_t *out = nullptr; size_t n;
    n = WebPEncodeRGB(rgb.data(), 7, 5, 21, 60, &out); Write("webp/lossy-7x5.webp", out, n); WebPFree(out);
    n = WebPEncodeLosslessRGB(rgb.data(), 7, 5, 21, &out); Write("webp/lossless-7x5.webp", out, n); WebPFree(out);
    n = WebPEncodeRGBA(rgba.data(), 6, 6, 24, 60, &out); Write("webp/lossy-alpha-6x6.webp", out, n); WebPFree(out);
    n = WebPEncodeLosslessRGBA(rgba.data(), 6, 6, 24, &out); Write("webp/lossless-alpha-6x6.webp", out, n); WebPFree(out);
  }
  {
    std::string h = "P6\n# a comment\n5 3\n255\n"; std::vector<unsigned char> p = Pixels(5, 3, 3, 1);
    std::string f = h + std::string(p.begin(), p.end()); Write("pnm/p6-5x3.ppm", f.data(), f.size());
    h = "P5 4 4 255\n"; p = Pixels(4, 4, 1, 2); f = h + std::string(p.begin(), p.end()); Write("pnm/p5-4x4.pgm", f.data(), f.size());
    h = "P6\n3 2\n65535\n"; p = Pixels(3, 2, 6, 3); f = h + std::string(p.begin(), p.end()); Write("pnm/p6-16bit-3x2.ppm", f.data(), f.size());
    // A maxval above 255 means two bytes per sample, high byte first. Masking the high byte to 0
    // .. 3 limits samples to 3 * 256 + 255 = 1023, close to the maxval.
    h = "P5\n2 3\n1000\n"; p = Pixels(2, 3, 2, 4); for (size_t i = 0; i < p.size(); i += 2) p[i] &= 3; f = h + std::string(p.begin(), p.end()); Write("pnm/p5-maxval1000-2x3.pgm", f.data(), f.size());
  }
}
