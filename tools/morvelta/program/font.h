// font.h - a small bitmap font of the program's own, for the labels of the
// demo's overview: printable ASCII in cells of 5 x 9 pixels.
#ifndef MORVELTA_TOOL_FONT_H
#define MORVELTA_TOOL_FONT_H

#include <cstdint>
#include <string>

namespace morvelta {

// A glyph is 5 pixels wide and 9 high: 7 rows above the baseline (capitals
// and digits fill them, small letters the lower 5) and 2 below it for the
// descenders of g, j, p, q and y. Text advances 6 pixels a character.
constexpr int kGlyphWidth = 5, kGlyphHeight = 9, kGlyphAdvance = 6;

// The rows of character c, top first, bit 4 the leftmost pixel; a byte
// outside printable ASCII gets the glyph of '?'.
const uint8_t *GlyphRows(char c);

// The width of text drawn at scale (each font pixel scale x scale pixels).
int TextWidth(const std::string &text, int scale);

// Draws text onto a canvas of width x height pixels (3 bytes each, rows top
// to bottom) in color, its top left corner at (x, y); what falls outside the
// canvas is left out.
void DrawText(uint8_t *canvas, int width, int height, int x, int y, const std::string &text, int scale,
              const uint8_t color[3]);

}  // namespace morvelta

#endif
