// escape.h - text from outside (file names, decoder messages) made safe for
// a terminal and for one-line messages.
#ifndef MORVELTA_TOOL_ESCAPE_H
#define MORVELTA_TOOL_ESCAPE_H

#include <string>

namespace morvelta {

// text with every byte that could move the cursor, change the terminal's
// state or split the line written as an escape: newline, carriage return
// and tab as \n, \r, \t; other C0 controls and DEL in octal (\033, \177);
// bytes that are not part of valid UTF-8, and the C1 controls U+0080 to
// U+009F, as \xHH per byte (\x9b, \xc2\x9b); and the backslash itself as \\,
// so that an escape in the output always stands for bytes of the text.
// Valid UTF-8 outside those ranges is kept as it is.
std::string Escaped(const std::string &text);

}  // namespace morvelta

#endif
