/*
 * Expands a format into a fixed-size buffer in a single pass, stopping early when only the byte
 * for the terminating zero is left.
 */
#include <cstdarg>

#include "platform.h"

int wsprintf(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = 0;
    const int last = TEXT_BUFFER_SIZE - 1;  // room kept for the zero
    for (const char *f = format; *f && n < last; ++f) {
        if (f[0] == '%' && f[1] == '%') {
            buffer[n++] = '%';
            ++f;
        } else if (f[0] == '%' && f[1] == 'd') {
            // A 16-bit value: the argument is cut to its low 16 bits.
            int value = static_cast<int16_t>(va_arg(args, int));
            char digits[8];
            int d = 0;
            // Negating as unsigned also holds for the lowest value: -32768 gives 32768, whose five
            // digits fit in digits.
            unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                           : static_cast<unsigned>(value);
            do {
                digits[d++] = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            if (value < 0 && n < last)
                buffer[n++] = '-';
            // The digits were collected lowest first, so they are copied out backwards: 120 is
            // stored as 0, 2, 1.
            while (d > 0 && n < last)
                buffer[n++] = digits[--d];
            ++f;
        } else {
            buffer[n++] = *f;
        }
    }
    buffer[n] = '\0';
    va_end(args);
    return n;
}
