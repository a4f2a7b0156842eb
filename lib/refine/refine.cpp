// The engine's entry points: the checks, then the exact colours of a
// picture of few colours, or the cells, the fitted palette and the mapping
// or the diffusion.
#include "dib.h"
#include "refine.h"

namespace {

// The largest picture: 2^28 pixels keeps every count and per-pixel cell
// number in 32 bits.
constexpr int64_t MAX_PIXELS = int64_t(1) << 28;

// The options record of the first release: four 32-bit fields.
constexpr uint32_t OPTIONS_SIZE_1 = 16;

// Returns the first failure it meets, so the order matters: the pointers are tested before
// anything is read through them, and the format and width before the stride test that relies on
// both. The callers test the pixel data themselves.
int Check(const RefineImage &image, const morvelta_refine_options *options, const morvelta_refine_result *result)
{
    if (!options || !result || !result->indices || !result->palette)
        return MORVELTA_REFINE_ERROR_NULL;
    // A longer record passes too, as only its first four fields are read.
    if (options->size < OPTIONS_SIZE_1)
        return MORVELTA_REFINE_ERROR_OPTIONS_SIZE;
    if (options->colors < 2 || options->colors > 256)
        return MORVELTA_REFINE_ERROR_COLORS;
    if (options->dither != MORVELTA_REFINE_DITHER_NONE && options->dither != MORVELTA_REFINE_DITHER_DIFFUSE)
        return MORVELTA_REFINE_ERROR_DITHER;
    // RefineParallel keeps a fixed array of helpers, one fewer than this maximum because the
    // caller's thread works as well; a larger number would run past its end.
    if (options->threads > MORVELTA_REFINE_MAX_THREADS)
        return MORVELTA_REFINE_ERROR_THREADS;
    if (image.format != MORVELTA_REFINE_RGB && image.format != MORVELTA_REFINE_BGR &&
        image.format != MORVELTA_REFINE_RGBA)
        return MORVELTA_REFINE_ERROR_FORMAT;
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass. 16384
    // by 16384 is exactly 2^28 and is still accepted.
    if (image.width < 1 || image.height < 1 || int64_t(image.width) * image.height > MAX_PIXELS)
        return MORVELTA_REFINE_ERROR_SIZE;
    // Rows may be padded but not overlap: an RGB row of 5 pixels needs an image stride of at least
    // 15. The image stride is signed and the width at least 1 by now, so a negative one fails
    // here.
    if (image.stride < ptrdiff_t(image.width) * RefinePixelBytes(image.format) ||
        result->index_stride < ptrdiff_t(image.width))
        return MORVELTA_REFINE_ERROR_STRIDE;
    return MORVELTA_REFINE_OK;
}

// Expects arguments that Check has passed. The count in the result is written only on success.
int Quantize(const RefineImage &image, const morvelta_refine_options &options, morvelta_refine_result *result)
{
    const uint32_t threads = options.threads < 1 ? 1 : options.threads;
    const int32_t exact =
        RefineExactColors(image, options.colors, result->indices, result->index_stride, result->palette);
    // Below 0 means memory ran out, and 0 means more colours than asked for. It can't mean an
    // empty picture, since Check demands at least one pixel.
    if (exact < 0)
        return MORVELTA_REFINE_ERROR_MEMORY;
    if (exact > 0) {
        result->count = uint32_t(exact);
        return MORVELTA_REFINE_OK;
    }
    RefineCells cells;
    // A failed count leaves nothing allocated, so there is nothing to free on this return.
    if (!RefineCountCells(image, threads, &cells))
        return MORVELTA_REFINE_ERROR_MEMORY;
    // One byte per cell is enough, as at most 256 colours give indices 0 to 255.
    uint8_t *cellIndex = static_cast<uint8_t *>(RefineAlloc(cells.fine.count + 1, 1));
    int32_t transparentIndex = -1;
    int64_t meanError = 0;
    // Stays -1 when the block above could not be had, so that case shares the cleanup and the
    // error of a failed fit.
    int32_t count = -1;
    if (cellIndex)
        count = RefineFitPalette(cells, options.colors, threads, RefineChooseAssign(), result->palette, cellIndex,
                                 &transparentIndex, &meanError);
    bool ok = count > 0;
    // Diffusion works from the palette and the mean error and can itself run out of memory;
    // mapping looks up each pixel's cell in cellIndex and cannot fail.
    if (ok && options.dither == MORVELTA_REFINE_DITHER_DIFFUSE)
        ok = RefineDiffuse(image, result->palette, uint32_t(count), transparentIndex, meanError, result->indices,
                           result->index_stride);
    else if (ok)
        RefineMapPixels(image, cells, cellIndex, transparentIndex, threads, result->indices, result->index_stride);
    RefineFree(cellIndex);
    RefineFreeCells(&cells);
    if (!ok)
        return MORVELTA_REFINE_ERROR_MEMORY;
    result->count = uint32_t(count);
    return MORVELTA_REFINE_OK;
}

}  // namespace

extern "C" void morvelta_refine_default_options(morvelta_refine_options *options)
{
    if (!options)
        return;
    options->size = sizeof(morvelta_refine_options);
    options->colors = 256;
    options->dither = MORVELTA_REFINE_DITHER_NONE;
    options->threads = 1;
}

extern "C" int morvelta_refine_quantize(const morvelta_refine_image *image, const morvelta_refine_options *options,
                                        morvelta_refine_result *result)
{
    if (!image || !image->pixels)
        return MORVELTA_REFINE_ERROR_NULL;
    const RefineImage checked = {image->pixels, image->width, image->height, image->stride, image->format};
    const int status = Check(checked, options, result);
    // The options are dereferenced only once Check has found them non-null.
    return status != MORVELTA_REFINE_OK ? status : Quantize(checked, *options, result);
}

extern "C" int morvelta_refine_quantize_dib(const void *dib, const morvelta_refine_options *options,
                                            morvelta_refine_result *result)
{
    if (!dib)
        return MORVELTA_REFINE_ERROR_NULL;
    DibInput input;
    // A bad DIB is reported before any fault in the options or the result.
    if (!DibCheckInput(dib, &input))
        return MORVELTA_REFINE_ERROR_DIB;
    const RefineImage image = {input.pixels, input.width, int32_t(input.rows), input.inStride, MORVELTA_REFINE_BGR};
    const int status = Check(image, options, result);
    return status != MORVELTA_REFINE_OK ? status : Quantize(image, *options, result);
}

// The texts are string literals, so the caller must not free them; an unlisted number still gets a
// text, never null.
extern "C" const char *morvelta_refine_status_text(int status)
{
    switch (status) {
    case MORVELTA_REFINE_OK: return "no error";
    case MORVELTA_REFINE_ERROR_NULL: return "a required pointer is null";
    case MORVELTA_REFINE_ERROR_OPTIONS_SIZE: return "the options record's size is not one this library knows";
    case MORVELTA_REFINE_ERROR_COLORS: return "colors must be 2 to 256";
    case MORVELTA_REFINE_ERROR_DITHER: return "the dither method is neither none nor diffuse";
    case MORVELTA_REFINE_ERROR_THREADS: return "threads must be 0 to 64";
    case MORVELTA_REFINE_ERROR_FORMAT: return "the pixel format is not RGB, BGR or RGBA";
    case MORVELTA_REFINE_ERROR_SIZE: return "width and height must be at least 1, with at most 2^28 pixels";
    case MORVELTA_REFINE_ERROR_STRIDE: return "a stride is shorter than its row";
    case MORVELTA_REFINE_ERROR_DIB: return "the DIB is not a 24-bit DIB this library accepts";
    case MORVELTA_REFINE_ERROR_MEMORY: return "memory ran out";
    default: return "unknown status";
    }
}
