// webp.cpp - WebP reading through libwebp (still images only).
#include "formats.h"
#include "internal.h"

#include <webp/decode.h>

namespace morvelta {

// Checks the header before any pixel is decoded, then lets libwebp write opaque pictures straight
// into out.rgb, while those with alpha pass through a temporary RGBA buffer and are blended onto
// options.background. A failed decode returns false with out.format already set, so out means
// something only after true.
bool ReadWebp(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options)
{
    return Guarded(error, [&] {
        out = Image();
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(data, size, &features);
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
            error = "truncated WebP data";
            return false;
        }
        if (status != VP8_STATUS_OK) {
            error = "bad WebP header";
            return false;
        }
        if (features.has_animation) {
            error = "animated WebP is not supported";
            return false;
        }
        // Must precede the casts to unsigned below, which would turn a negative size into a huge
        // one.
        if (features.width <= 0 || features.height <= 0) {
            error = "bad WebP dimensions";
            return false;
        }
        if (!AllocatePixels(out, uint64_t(features.width), uint64_t(features.height), options, error))
            return false;
        out.format = "WebP";
        const size_t count = size_t(features.width) * size_t(features.height);
        // Rows are packed without padding: a width of 5 gives 15 bytes, matching the i * 3
        // indexing below.
        const int stride3 = features.width * 3;
        if (!features.has_alpha) {
            if (!WebPDecodeRGBInto(data, size, out.rgb.data(), out.rgb.size(), stride3)) {
                error = "bad or truncated WebP data";
                return false;
            }
            return true;
        }
        // Four bytes a pixel, held besides out.rgb: 100 x 50 takes 20000 more.
        std::vector<uint8_t> rgba(count * 4);
        if (!WebPDecodeRGBAInto(data, size, rgba.data(), rgba.size(), features.width * 4)) {
            error = "bad or truncated WebP data";
            return false;
        }
        bool transparent = false;
        for (size_t i = 0; i < count; i++) {
            const uint8_t *s = &rgba[i * 4];
            // Stays true once one alpha is below 255; an alpha channel that is 255 throughout adds
            // no note.
            transparent = transparent || s[3] != 255;
            for (int c = 0; c < 3; c++)
                out.rgb[i * 3 + c] = Flatten(s[c], s[3], options.background[c]);
        }
        if (transparent)
            out.notes.push_back("alpha flattened onto the background colour");
        return true;
    });
}

}  // namespace morvelta
