// jpeg.cpp - JPEG reading through the libjpeg API, a row at a time.
//
// libjpeg reports errors through error_exit, which must not return: it
// jumps back with longjmp. DecodeJpeg is written in C style for that: it
// keeps its state in a plain record, creates no C++ object that has a
// destructor, and lets no exception out of anything it calls between setjmp
// and the end of decoding, so the jump skips nothing that needs cleaning up.
//
// Damage is judged by libjpeg's message codes, not by their texts. Warnings
// about the image data (corrupt or missing entropy data, a bad progression)
// mean pixels that the decoder would make up: the file is refused, unless
// ReadOptions::lenient asks for it to be read with a note. Warnings about
// markers (extraneous bytes before one in the header, an unknown JFIF
// revision, a bad ICC marker) lose no pixel and become notes; extraneous
// bytes once the image data has begun are damage (see OnMessage).
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/bytes.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace morvelta {

namespace {

// Progressive files with absurd numbers of scans take absurd time.
constexpr int kMaxScans = 500;

enum class Phase { kHeader, kDecoding, kFinishing };

struct JpegState {
    jpeg_error_mgr errors;           // first, so that cinfo->err is the record
    jpeg_progress_mgr progress;
    jmp_buf jump;
    Phase phase;
    bool lenient;
    bool hitEnd;                     // the data ended without an end-of-image marker
    bool messageWhole;               // message says what it is about
    bool cmyk;                       // CMYK (or YCCK) samples, turned into RGB here
    char message[2 * JMSG_LENGTH_MAX];   // why decoding stopped
    unsigned dataWarnings;           // damaged image data read anyway
    char firstDataWarning[JMSG_LENGTH_MAX];
    unsigned markerWarnings;
    char firstMarkerWarning[JMSG_LENGTH_MAX];
    // Saved markers, copied out of libjpeg's memory with malloc; freed by
    // the caller.
    uint8_t *exif, *icc;
    size_t exifSize, iccSize;
};

JpegState *StateOf(j_common_ptr cinfo) { return reinterpret_cast<JpegState *>(cinfo->err); }

void OnErrorExit(j_common_ptr cinfo)
{
    JpegState *state = StateOf(cinfo);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    // After the end of the data, what the decoder read was made up.
    if (state->hitEnd) {
        snprintf(state->message, sizeof state->message, "truncated JPEG data (%s)", text);
        state->messageWhole = true;
    } else {
        snprintf(state->message, sizeof state->message, "%s", text);
    }
    longjmp(state->jump, 1);
}

bool IsMarkerWarning(int code)
{
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR ||
           code == JWRN_BOGUS_ICC;
}

// Levels below 0 are warnings; the others are trace messages, ignored.
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    JpegState *state = StateOf(cinfo);
    const int code = cinfo->err->msg_code;
    cinfo->err->num_warnings++;
    // Once every row is out, all that is left to read is the end of the
    // file: nothing missing there loses a pixel. But bytes left over before
    // a marker once the image data has begun are image data that the
    // decoder did not take: what it did take was not what was written (data
    // cut out of the middle, a frame marker of another coding), so its
    // pixels are made up.
    const bool leftOver = code == JWRN_EXTRANEOUS_DATA && state->phase != Phase::kHeader;
    if (!leftOver && (IsMarkerWarning(code) || state->phase == Phase::kFinishing)) {
        if (state->markerWarnings++ == 0)
            (*cinfo->err->format_message)(cinfo, state->firstMarkerWarning);
        return;
    }
    if (state->dataWarnings++ == 0)
        (*cinfo->err->format_message)(cinfo, state->firstDataWarning);
    if (!state->lenient) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        const bool says = std::strncmp(text, "Corrupt JPEG data", 17) == 0;
        snprintf(state->message, sizeof state->message, "%s%s; --lenient reads it anyway",
                 says ? "" : "damaged JPEG data: ", text);
        state->messageWhole = true;
        longjmp(state->jump, 1);
    }
}

void OnProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        JpegState *state = StateOf(cinfo);
        snprintf(state->message, sizeof state->message, "JPEG file of more than %d scans", kMaxScans);
        state->messageWhole = true;
        longjmp(state->jump, 1);
    }
}

// The source: the file in memory. Where it ends, an end-of-image marker is
// made up, as libjpeg's own memory source does, but without a warning: if
// the entropy decoder still needed data there, it says so itself (a
// premature end of the data segment), which is damage like any other.
// Inside the headers, the end is a refusal at once.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo)
{
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    JpegState *state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    state->hitEnd = true;
    if (state->phase == Phase::kHeader) {
        snprintf(state->message, sizeof state->message, "truncated JPEG header");
        state->messageWhole = true;
        longjmp(state->jump, 1);
    }
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    while (size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        FillInput(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

// A copy, with malloc, of bytes that live in libjpeg's memory; null when
// there is no memory (the marker is then not kept).
uint8_t *Copy(const uint8_t *bytes, size_t size)
{
    auto *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (copy)
        std::memcpy(copy, bytes, size);
    return copy;
}

void KeepMarkers(j_decompress_ptr cinfo, JpegState &state)
{
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && !state.exif && m->data_length > 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            state.exif = Copy(m->data + 6, m->data_length - 6);
            state.exifSize = state.exif ? m->data_length - 6 : 0;
        }
    }
    JOCTET *icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(cinfo, &icc, &iccSize) && icc) {
        state.icc = icc;   // malloc'd by libjpeg for us
        state.iccSize = iccSize;
    }
}

// Whether the scans of a progressive file, all read, gave every
// coefficient of every component down to its last bit: libjpeg keeps, for
// each, -1 before any scan and then the bit position still to come.
bool ProgressionComplete(j_decompress_ptr cinfo)
{
    for (int c = 0; c < cinfo->num_components; c++)
        for (int k = 0; k < DCTSIZE2; k++)
            if (cinfo->coef_bits[c][k] != 0)
                return false;
    return true;
}

// After jpeg_read_header: the colour space to decode to, the layout for -v,
// libjpeg's memory limit, then the picture's memory, reserved and not yet
// touched (a header that promises more rows than the data holds costs only
// the rows decoded), and the JFIF density. False with the reason in error;
// calls nothing that jumps.
bool ClaimJpegPicture(jpeg_decompress_struct &cinfo, Image &out, const ReadPolicy &policy,
                      const PictureSink &picture, JpegState &state,
                      bool multiScan, std::string &error)
{
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    state.cmyk = cmyk;
    // Progressive and multi-scan files keep every coefficient until the
    // last scan: up to 6 bytes a pixel, within what the pixel limit allows.
    uint64_t budget = 0;
    if (!MulAdd(policy.maxPixels, 8, 0, budget) || budget > uint64_t(LONG_MAX))
        budget = uint64_t(LONG_MAX);
    cinfo.mem->max_memory_to_use = long(budget);
    bool reserved = false;
    try {
        out.layout = cmyk ? "CMYK" : cinfo.num_components == 1 ? "grey" : "colour";
        if (multiScan)
            out.layout += ", progressive";
        reserved = picture.Begin(out, cinfo.image_width, cinfo.image_height, error, true);
    } catch (...) {
        error = "out of memory";
    }
    if (!reserved)
        return false;
    if (PictureSink::BlueFirst(out) && !cmyk)
        cinfo.out_color_space = JCS_EXT_BGR;
    if (cinfo.saw_JFIF_marker) {
        out.density.x = cinfo.X_density;
        out.density.y = cinfo.Y_density;
        out.density.unit = cinfo.density_unit;
    }
    return true;
}

// After jpeg_start_decompress, which reads a file of several scans whole:
// whether detail is missing that the decoder would make up without a
// warning (the file ended early, or its scans leave a coefficient of a
// progressive file unfinished, as a copy cut between two scans with an end
// marker put back does). Missing detail refuses the file (false, the reason
// in state) unless it is read leniently, as damaged data.
bool ScansWhole(jpeg_decompress_struct &cinfo, JpegState &state, bool multiScan)
{
    const char *missing = nullptr;
    if (state.hitEnd && multiScan)
        missing = "the file ends before its last scan";
    else if (cinfo.progressive_mode && cinfo.coef_bits && !ProgressionComplete(&cinfo))
        missing = "its scans end before every coefficient is complete";
    if (!missing)
        return true;
    if (!state.lenient) {
        snprintf(state.message, sizeof state.message, "truncated JPEG data: %s; --lenient reads it anyway", missing);
        state.messageWhole = true;
        return false;
    }
    if (state.dataWarnings++ == 0)
        snprintf(state.firstDataWarning, sizeof state.firstDataWarning, "%s", missing);
    return true;
}

// Decodes every row into out (its rgb, within the room reserved, or its
// DIB), CMYK turned into RGB. False with the reason in state; libjpeg may
// jump.
bool ReadJpegRows(jpeg_decompress_struct &cinfo, Image &out, const PictureSink &picture, JpegState &state)
{
    const bool cmyk = state.cmyk, bgr = PictureSink::BlueFirst(out);
    const unsigned components = cinfo.output_components;
    if (cinfo.output_width != out.width || cinfo.output_height != out.height ||
        components != (cmyk ? 4u : 3u)) {
        snprintf(state.message, sizeof state.message, "unexpected JPEG output layout");
        return false;
    }
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                            JPOOL_IMAGE, out.width * 4, 1)
                              : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t *d = PictureSink::NextRow(out, cinfo.output_scanline);
        if (!d) {
            snprintf(state.message, sizeof state.message, "out of memory");
            return false;
        }
        JSAMPROW row = cmyk ? cmykRow[0] : d;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            snprintf(state.message, sizeof state.message, "JPEG decoder stopped early");
            return false;
        }
        if (cmyk) {
            // Inverted CMYK, as photo editors store it.
            for (uint32_t x = 0; x < out.width; x++) {
                const uint8_t *s = cmykRow[0] + size_t(x) * 4;
                for (int c = 0; c < 3; c++)
                    d[x * 3 + (bgr ? 2 - c : c)] = uint8_t((s[c] * s[3] + 127) / 255);
            }
        }
        picture.RowsDone(cinfo.output_scanline, cinfo.output_height);
    }
    return true;
}

// Decodes into out, whose pixels and notes the caller sets up and keeps;
// false with the reason in state.message, or in error for our own checks.
// Every local object here is plain data (see the top of the file).
bool DecodeJpeg(const uint8_t *data, size_t size, Image &out, const ReadPolicy &policy, const PictureSink &picture,
                JpegState &state, std::string &error)
{
    jpeg_decompress_struct cinfo;
    jpeg_source_mgr source;
    cinfo.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = OnErrorExit;
    state.errors.emit_message = OnMessage;
    if (setjmp(state.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    state.progress.progress_monitor = OnProgress;
    cinfo.progress = &state.progress;
    source.next_input_byte = data;
    source.bytes_in_buffer = size;
    source.init_source = InitSource;
    source.fill_input_buffer = FillInput;
    source.skip_input_data = SkipInput;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = TermSource;
    cinfo.src = &source;
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    KeepMarkers(&cinfo, state);
    const bool multiScan = jpeg_has_multiple_scans(&cinfo);
    bool good = ClaimJpegPicture(cinfo, out, policy, picture, state, multiScan, error);
    if (good) {
        state.phase = Phase::kDecoding;
        jpeg_start_decompress(&cinfo);
        good = ScansWhole(cinfo, state, multiScan) && ReadJpegRows(cinfo, out, picture, state);
    }
    if (good) {
        state.phase = Phase::kFinishing;
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return good;
}

}  // namespace

bool ReadJpeg(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
              Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) {
            error = "not a JPEG file";
            return false;
        }
        if (size > 0xFFFFFFFFu) {
            error = "JPEG data too large";
            return false;
        }
        JpegState state;
        std::memset(&state, 0, sizeof state);
        state.phase = Phase::kHeader;
        state.lenient = policy.lenient;
        const bool ok = DecodeJpeg(data, size, out, policy, picture, state, error);
        struct Release {
            JpegState &s;
            ~Release()
            {
                std::free(s.exif);
                std::free(s.icc);
            }
        } release{state};
        if (!ok) {
            if (error.empty())
                error = std::string(state.messageWhole ? ""
                                    : state.phase == Phase::kHeader ? "bad JPEG header: " : "bad JPEG data: ") +
                        state.message;
            return false;
        }
        if (state.exif)
            out.exif.assign(state.exif, state.exif + state.exifSize);
        // A CMYK file's profile describes the inks, not the RGB values
        // worked out from them here: it is not applied to those.
        if (state.icc && !state.cmyk)
            out.icc.assign(state.icc, state.icc + state.iccSize);
        if (state.cmyk)
            out.notes.push_back(state.icc ? "CMYK converted to RGB without its ICC profile"
                                          : "CMYK converted to RGB without a profile");
        if (state.dataWarnings)
            out.notes.push_back(std::string("damaged JPEG data read anyway (--lenient): ") +
                                state.firstDataWarning +
                                (state.dataWarnings > 1 ? " (and " + std::to_string(state.dataWarnings - 1) +
                                                              " more warnings)" : std::string()));
        if (state.markerWarnings)
            out.notes.push_back(std::string("JPEG marker warning: ") + state.firstMarkerWarning);
        if (state.hitEnd && !state.dataWarnings)
            out.notes.push_back("the JPEG file has no end-of-image marker");
        return true;
    });
}

}  // namespace morvelta
