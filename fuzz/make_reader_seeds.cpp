// Writes the seed files of the reader fuzz targets (fuzz/corpus/{png,jpeg,webp,pnm})
// into the current folder; run by make-seeds.sh. Small images of every colour
// type and layout the readers handle, made with the libraries' own encoders.
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
static std::vector<unsigned char> Pixels(int w, int h, int ch, unsigned seed) {
  std::vector<unsigned char> p(size_t(w) * h * ch);
  for (size_t i = 0; i < p.size(); ++i) { seed = seed * 1103515245u + 12345u; p[i] = (unsigned char)((i * 37 / ch) ^ (seed >> 20)); }
  return p;
}
static void Write(const std::string &path, const void *d, size_t n) { FILE *f = fopen(path.c_str(), "wb"); fwrite(d, 1, n, f); fclose(f); }
static void Png(const std::string &path, int w, int h, int color, int depth, int interlace) {
  FILE *f = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, color, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  int ch = color == PNG_COLOR_TYPE_RGB ? 3 : color == PNG_COLOR_TYPE_RGBA ? 4 : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[16]; for (int i = 0; i < 16; ++i) { pal[i].red = i * 16; pal[i].green = 255 - i * 16; pal[i].blue = i * 7; }
    png_set_PLTE(png, info, pal, 16);
    png_byte trans[4] = {0, 128, 255, 64}; png_set_tRNS(png, info, trans, 4, nullptr);
  }
  png_write_info(png, info);
  size_t rowBytes = (size_t(w) * ch * depth + 7) / 8;
  std::vector<unsigned char> px = Pixels(int(rowBytes), h, 1, 7);
  if (color == PNG_COLOR_TYPE_PALETTE) for (auto &b : px) b &= depth == 4 ? 0xFF : 0x0F;
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) for (int y = 0; y < h; ++y) png_write_row(png, &px[y * rowBytes]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}
static void Jpeg(const std::string &path, int w, int h, int pf, int samp, int flags) {
  tjhandle t = tjInitCompress();
  std::vector<unsigned char> px = Pixels(w, h, tjPixelSize[pf], 3);
  unsigned char *buf = nullptr; unsigned long n = 0;
  if (tjCompress2(t, px.data(), w, 0, h, pf, &buf, &n, samp, 70, flags) != 0) { fprintf(stderr, "jpeg: %s\n", tjGetErrorStr2(t)); exit(1); }
  Write(path, buf, n); tjFree(buf); tjDestroy(t);
}
int main() {
  Png("png/rgb-7x5.png", 7, 5, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE);
  Png("png/rgba-interlaced-9x6.png", 9, 6, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7);
  Png("png/gray16-5x4.png", 5, 4, PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE);
  Png("png/gray-alpha-4x4.png", 4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE);
  Png("png/palette4-trns-6x3.png", 6, 3, PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE);
  Png("png/gray1-9x2.png", 9, 2, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE);
  Jpeg("jpeg/rgb-420-8x8.jpg", 8, 8, TJPF_RGB, TJSAMP_420, 0);
  Jpeg("jpeg/rgb-444-13x7.jpg", 13, 7, TJPF_RGB, TJSAMP_444, 0);
  Jpeg("jpeg/gray-9x9.jpg", 9, 9, TJPF_GRAY, TJSAMP_GRAY, 0);
  Jpeg("jpeg/progressive-16x12.jpg", 16, 12, TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE);
  {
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
    h = "P5\n2 3\n1000\n"; p = Pixels(2, 3, 2, 4); for (size_t i = 0; i < p.size(); i += 2) p[i] &= 3; f = h + std::string(p.begin(), p.end()); Write("pnm/p5-maxval1000-2x3.pgm", f.data(), f.size());
  }
}
