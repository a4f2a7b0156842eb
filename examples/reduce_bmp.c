/*
 * reduce-bmp: a small host of the library, in C. Reduces an uncompressed
 * 24-bit BMP file to an 8-bit BMP file through QUANTIZEDIB and releases the
 * result as a host must.
 *
 *     reduce-bmp IN.bmp OUT.bmp [PALETTE [DITHER]]
 *
 * PALETTE and DITHER are the method codes: 0 median cut, 1 popularity,
 * 2 default palette; 0 none, 1 ordered, 2 jitter. OUT.bmp is written whole to
 * a temporary name beside it and renamed into place.
 */
#include <morvelta.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

static uint32_t get32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* Puts the file from in place of the file to, which may exist. */
static int replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
#else
    return rename(from, to);
#endif
}

static int fail(const char *name, const char *why)
{
    fprintf(stderr, "%s: %s\n", name, why);
    return 1;
}

static void MORVELTA_CALL show(const char *text)
{
    fprintf(stderr, "\r%-40s", text);
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: reduce-bmp IN.bmp OUT.bmp [PALETTE [DITHER]]\n");
        return 2;
    }
    const char *in = argv[1], *out = argv[2];
    int16_t palette = argc > 3 ? (int16_t)atoi(argv[3]) : PAL_MEDIANCUT;
    int16_t dither = argc > 4 ? (int16_t)atoi(argv[4]) : DITHER_NONE;

    FILE *f = fopen(in, "rb");
    if (!f)
        return fail(in, "cannot open");
    if (fseek(f, 0, SEEK_END) != 0) {
        fclose(f);
        return fail(in, "cannot seek");
    }
    long length = ftell(f);
    rewind(f);
    if (length < 54) {
        fclose(f);
        return fail(in, "not a BMP file");
    }
    unsigned char *file = malloc((size_t)length);
    if (!file || fread(file, 1, (size_t)length, f) != (size_t)length) {
        free(file);
        fclose(f);
        return fail(in, "cannot read");
    }
    fclose(f);

    /* A packed DIB is the file without its 14-byte file header. The library
     * trusts the header, so the host checks that the rows are all there. */
    const unsigned char *dib = file + 14;
    uint32_t headerSize = get32(dib);
    int32_t width = (int32_t)get32(dib + 4), height = (int32_t)get32(dib + 8);
    unsigned bits = (unsigned)(dib[14] | dib[15] << 8);
    uint32_t compression = get32(dib + 16), used = get32(dib + 32);
    if (file[0] != 'B' || file[1] != 'M' || headerSize != 40 || bits != 24 || compression != 0 ||
        width < 0 || width > 100000 || height < -100000 || height > 100000 || used > 256) {
        free(file);
        return fail(in, "not an uncompressed 24-bit BMP file with a 40-byte header");
    }
    uint64_t stride = ((uint64_t)width * 24 + 31) / 32 * 4;
    uint64_t rows = height < 0 ? (uint64_t)-(int64_t)height : (uint64_t)height;
    uint64_t need = 14 + 40 + (uint64_t)used * 4 + rows * stride;
    if (need > (uint64_t)length) {
        free(file);
        return fail(in, "truncated pixel data");
    }

    const int terminal = isatty(2);
    unsigned char *result = QUANTIZEDIB(dib, palette, dither, terminal ? show : NULL);
    if (terminal)
        fprintf(stderr, "\n");
    free(file);
    if (!result)
        return fail(in, "the conversion failed");

    uint32_t imageBytes = get32(result + 20);
    uint32_t dibBytes = 40 + 1024 + imageBytes;
    unsigned char fileHeader[14] = {'B', 'M'};
    put32(fileHeader + 2, 14 + dibBytes);
    put32(fileHeader + 10, 14 + 40 + 1024);

    size_t nameLength = strlen(out);
    char *temporary = malloc(nameLength + 8);
    int status = 0;
    if (!temporary) {
        status = fail(out, "out of memory");
    } else {
        memcpy(temporary, out, nameLength);
        memcpy(temporary + nameLength, ".tmp~", 6);
        FILE *o = fopen(temporary, "wb");
        int written = o && fwrite(fileHeader, 1, 14, o) == 14 &&
                      fwrite(result, 1, dibBytes, o) == dibBytes;
        if (o && fclose(o) != 0)
            written = 0;
        if (!written || replace_file(temporary, out) != 0) {
            remove(temporary);
            status = fail(out, "cannot write");
        }
        free(temporary);
    }
    GlobalUnlock(GlobalHandle(result));
    GlobalFree(GlobalHandle(result));
    return status;
}
