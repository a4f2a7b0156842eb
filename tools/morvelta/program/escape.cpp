// escape.cpp - see escape.h.
#include "program/escape.h"

#include <cstdint>
#include <cstdio>

namespace morvelta {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0: no overlong forms,
// no surrogates, nothing above U+10FFFF.
size_t Utf8Length(const std::string &s, size_t i, uint32_t &codePoint)
{
    const uint8_t lead = uint8_t(s[i]);
    size_t length;
    uint32_t min;
    // Leads 0xC0 and 0xC1 are left out because two bytes starting with them could only spell a
    // code point below 0x80; 0x80 to 0xBF are continuation bytes and cannot lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    // Checked before the loop reads on, which would otherwise run past the end when the text stops
    // inside a sequence.
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; k++) {
        const uint8_t c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (c & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and ED A0 80 to 0xD800, a surrogate, so
    // both give 0.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void AppendHex(std::string &out, const std::string &s, size_t from, size_t count)
{
    for (size_t k = from; k < from + count; k++) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(uint8_t(s[k])));
        out += hex;
    }
}

}  // namespace

std::string Escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // The backslash, three octal digits and the terminator fill the array. The fixed three
            // digits keep a digit that follows in the text from being read as part of the escape.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", unsigned(c));
            out += octal;
        } else if (c >= 0x80) {
            uint32_t codePoint = 0;
            const size_t length = Utf8Length(text, i, codePoint);
            if (length == 0) {
                // Only this byte is escaped, as the next may begin a sequence of its own: E2 41
                // becomes \xe2 and then A.
                AppendHex(out, text, i, 1);
                i++;
                continue;
            }
            if (codePoint <= 0x9F)
                AppendHex(out, text, i, length);
            else
                out.append(text, i, length);
            i += length;
            continue;
        } else {
            out += char(c);
        }
        i++;
    }
    return out;
}

}  // namespace morvelta
