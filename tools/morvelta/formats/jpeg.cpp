// jpeg.cpp - JPEG reading through TurboJPEG.
#include "formats.h"
#include "internal.h"

#include <turbojpeg.h>

#include <cstring>

namespace morvelta {

namespace {

// Decodes a JPEG held in memory to 8-bit RGB through TurboJPEG. The header is read first, so that
// AllocatePixels can refuse the dimensions before any pixel is decoded; the whole picture is then
// decoded in one call. CMYK and YCCK files take a detour through a four-channel buffer and are
// reduced to RGB here. The handle belongs to a local object, so every return and every exception
// that Guarded catches releases it.
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

}  // namespace

bool ReadJpeg(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) {
            error = "not a JPEG file";
            return false;
        }
        // The size is passed on as unsigned long, which has only 32 bits on some platforms.
        if (size > 0xFFFFFFFFu) {
            error = "JPEG data too large";
            return false;
        }
        Decompressor tj;
        if (!tj.handle) {
            error = "cannot start the JPEG decoder";
            return false;
        }
        unsigned char *source = const_cast<unsigned char *>(data);
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(tj.handle, source, (unsigned long)size, &width, &height, &subsampling,
                                &colorspace) != 0) {
            error = std::string("bad JPEG header: ") + tjGetErrorStr2(tj.handle);
            return false;
        }
        // Checked while still signed: a negative value would turn into a huge one in the casts
        // below.
        if (width <= 0 || height <= 0) {
            error = "bad JPEG dimensions";
            return false;
        }
        if (!AllocatePixels(out, uint64_t(width), uint64_t(height), options, error))
            return false;
        out.format = "JPEG";
        // TurboJPEG does not convert these two colour spaces to RGB, but it does turn YCCK into
        // CMYK.
        const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
        std::vector<uint8_t> cmykPixels;
        if (cmyk)
            cmykPixels.resize(size_t(width) * size_t(height) * 4);
        unsigned char *target = cmyk ? cmykPixels.data() : out.rgb.data();
        // Progressive files with absurd numbers of scans are refused.
        const int flags = TJFLAG_LIMITSCANS;
        // The pitch of 0 means rows packed without padding.
        if (tjDecompress2(tj.handle, source, (unsigned long)size, target, width, 0, height,
                          cmyk ? TJPF_CMYK : TJPF_RGB, flags) != 0) {
            // Early end of data is reported as a mere warning, so only the message text tells it
            // from the harmless ones.
            const std::string why = tjGetErrorStr2(tj.handle);
            // A warning still gives a whole picture, except when the data
            // ended early: then the rest of it would be made up.
            if (tjGetErrorCode(tj.handle) != TJERR_WARNING || why.find("Premature end") != std::string::npos) {
                error = (why.find("Premature end") != std::string::npos ? "truncated JPEG data: "
                                                                         : "bad JPEG data: ") + why;
                return false;
            }
            out.notes.push_back("JPEG decoder warning: " + why);
        }
        if (cmyk) {
            // Inverted CMYK, as photo editors store it.
            for (size_t i = 0, count = size_t(width) * size_t(height); i < count; i++) {
                // Inverted means that 255 is no ink, so each channel is scaled by the black one,
                // rounded to nearest: 200 with black 128 gives (25600 + 127) / 255 = 100, and
                // black 0 gives 0 whatever the colour.
                const uint8_t *s = &cmykPixels[i * 4];
                for (int c = 0; c < 3; c++)
                    out.rgb[i * 3 + c] = uint8_t((s[c] * s[3] + 127) / 255);
            }
            out.notes.push_back("CMYK JPEG converted to RGB without a colour profile");
        }
        return true;
    });
}

}  // namespace morvelta
