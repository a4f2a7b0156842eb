/*
 * consumer: a host built against an installed Morvelta, through pkg-config
 * or find_package(Morvelta). Reduces a small picture of four colours, its DIB
 * built by the optional helpers of <morvelta_dib.h>, and checks the result
 * as any host would: an 8-bit DIB of the same size and of the size the
 * helpers give, whose four colours stay apart and close to the originals.
 * Prints "ok" and exits 0, or says what is wrong and exits 1.
 */
#include <morvelta_dib.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WIDTH = 13, HEIGHT = 6 };

static const unsigned char colors[4][3] = {{200, 30, 40}, {20, 180, 60}, {40, 50, 220}, {250, 250, 250}};

static uint32_t get32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int fail(const char *why)
{
    fprintf(stderr, "consumer: %s\n", why);
    return 1;
}

int main(void)
{
    /* The picture's rows, top row first, R, G, B. */
    static unsigned char rgb[HEIGHT][WIDTH * 3];
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
            memcpy(&rgb[y][x * 3], colors[(x / 4 + y) % 4], 3);
    void *dib = MorveltaDibFromRgb(&rgb[0][0], WIDTH, HEIGHT, sizeof rgb[0]);
    if (!dib)
        return fail("MorveltaDibFromRgb returned null");

    unsigned char *out = QUANTIZEDIB(dib, PAL_MEDIANCUT, DITHER_NONE, NULL);
    free(dib);
    if (!out)
        return fail("QUANTIZEDIB returned null");
    int status = 0;
    if (get32(out) != 40 || get32(out + 4) != WIDTH || get32(out + 8) != HEIGHT || out[14] != 8)
        status = fail("the result is not an 8-bit DIB of the input's size");
    else if (MorveltaResultSize(out) != 1064 + HEIGHT * ((WIDTH + 3) / 4 * 4))
        status = fail("MorveltaResultSize is not the result's size");
    const unsigned char *table = out + 40, *pixels = out + 40 + 256 * 4;
    const int outStride = (WIDTH + 3) / 4 * 4;
    int indexOf[4] = {-1, -1, -1, -1};
    for (int y = 0; y < HEIGHT && !status; y++)
        for (int x = 0; x < WIDTH && !status; x++) {
            /* The rows are bottom-up: memory row y is the picture's row
             * HEIGHT - 1 - y. */
            const int which = (x / 4 + (HEIGHT - 1 - y)) % 4, index = pixels[y * outStride + x];
            const unsigned char *entry = table + index * 4; /* blue, green, red, 0 */
            for (int c = 0; c < 3; c++)
                if (abs(entry[2 - c] - colors[which][c]) > 8)
                    status = fail("a pixel's palette entry is far from its colour");
            if (indexOf[which] < 0)
                indexOf[which] = index;
            else if (indexOf[which] != index)
                status = fail("one colour was given two indices");
        }
    for (int i = 0; i < 4 && !status; i++)
        for (int j = i + 1; j < 4; j++)
            if (indexOf[i] == indexOf[j])
                status = fail("two colours share an index");

    MorveltaFreeResult(out);
    if (!status)
        puts("ok");
    return status;
}
