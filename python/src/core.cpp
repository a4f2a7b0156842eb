// core.cpp - the compiled part of the morvelta package: pixels of a numpy
// array or a Pillow image into the library's packed 24-bit DIB, one
// QUANTIZEDIB call with the GIL released, and the 8-bit result back as
// palette and indices. The Python part (morvelta/__init__.py) checks the
// arguments and converts images; everything here is also checked again, so
// a direct caller of _core cannot make it read outside a buffer.
#include <pybind11/pybind11.h>

#include <morvelta.h>
#include <morvelta_refine.h>

#include "dib.h"
#include "reading.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// How the samples of one pixel are laid out in the caller's buffer.
enum Layout { kGray = 1, kGrayAlpha = 2, kRgb = 3, kRgba = 4, kCmyk = 5 };

int ChannelsOf(int layout)
{
    switch (layout) {
    case kGray: return 1;
    case kGrayAlpha: return 2;
    case kRgb: return 3;
    default: return 4;
    }
}

// Size arithmetic, overflow-checked: out = a * b + c.
bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t &out)
{
    if (b != 0 && a > (UINT64_MAX - c) / b)
        return false;
    out = a * b + c;
    return true;
}

// The geometry of the DIBs of a width x height picture. The limits are the
// program's: the input block and the output block each fit 31 bits, so the
// library's 32-bit strides and biSizeImage always hold them.
struct Geometry {
    uint32_t width = 0, height = 0;
    size_t inStride = 0, inBytes = 0;     // 24-bit rows; header and rows
    size_t outStride = 0, outBytes = 0;   // 8-bit rows; header, table and rows
};

bool PlanGeometry(uint64_t width, uint64_t height, Geometry &g)
{
    uint64_t rowBits, pixelBytes, total, outTotal;
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        !MulAdd(width, 24, 31, rowBits) || !MulAdd(rowBits / 32 * 4, height, 0, pixelBytes) ||
        !MulAdd(1, pixelBytes, 40, total) || total > 0x7FFFFFFFu ||
        !MulAdd(height, (width + 3) & ~uint64_t(3), 1064, outTotal) || outTotal > 0x7FFFFFFFu)
        return false;
    g.width = uint32_t(width);
    g.height = uint32_t(height);
    g.inStride = size_t(rowBits / 32 * 4);
    g.inBytes = size_t(total);
    g.outStride = size_t((width + 3) & ~uint64_t(3));
    g.outBytes = size_t(outTotal);
    return true;
}

void Put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Composites one sample with alpha onto the background, as the program's
// readers do.
inline uint8_t Flatten(unsigned value, unsigned alpha, unsigned background)
{
    return uint8_t((value * alpha + background * (255 - alpha) + 127) / 255);
}

// The caller's pixels: a buffer view with its strides (any sign, zero for a
// broadcast axis), one byte per sample; or, for a Pillow image, the table of
// its row addresses (rows), each row's pixels pixelStep bytes apart.
struct Pixels {
    const uint8_t *base;
    const uint8_t *const *rows;
    Py_ssize_t rowStep, pixelStep, sampleStep;
    int layout;
    uint8_t background[3];
};

// Writes one picture row as a DIB row: blue, green, red.
void ConvertRow(const Pixels &px, uint32_t y, uint32_t width, uint8_t *d)
{
    const uint8_t *s = px.rows ? px.rows[y] : px.base + Py_ssize_t(y) * px.rowStep;
    const Py_ssize_t ps = px.pixelStep, ss = px.sampleStep;
    const uint8_t *bg = px.background;
    switch (px.layout) {
    case kGray:
        for (uint32_t x = 0; x < width; x++, s += ps, d += 3)
            d[0] = d[1] = d[2] = s[0];
        break;
    case kGrayAlpha:
        for (uint32_t x = 0; x < width; x++, s += ps, d += 3) {
            const unsigned a = s[ss];
            d[0] = Flatten(s[0], a, bg[2]);
            d[1] = Flatten(s[0], a, bg[1]);
            d[2] = Flatten(s[0], a, bg[0]);
        }
        break;
    case kRgb:
        if (ps == 3 && ss == 1) {   // packed rows, the common case
            for (uint32_t x = 0; x < width; x++, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        } else {
            for (uint32_t x = 0; x < width; x++, s += ps, d += 3) {
                d[0] = s[2 * ss];
                d[1] = s[ss];
                d[2] = s[0];
            }
        }
        break;
    case kRgba:
        for (uint32_t x = 0; x < width; x++, s += ps, d += 3) {
            const unsigned a = s[3 * ss];
            if (a == 255) {   // opaque: Flatten would give the sample itself
                d[0] = s[2 * ss];
                d[1] = s[ss];
                d[2] = s[0];
                continue;
            }
            d[0] = Flatten(s[2 * ss], a, bg[2]);
            d[1] = Flatten(s[ss], a, bg[1]);
            d[2] = Flatten(s[0], a, bg[0]);
        }
        break;
    case kCmyk:
        // Ink amounts, 255 for full ink; without a colour profile, as the
        // program turns a CMYK JPEG into RGB: (255 - ink) * (255 - black).
        for (uint32_t x = 0; x < width; x++, s += ps, d += 3) {
            const unsigned k = 255u - s[3 * ss];
            d[0] = uint8_t(((255u - s[2 * ss]) * k + 127) / 255);
            d[1] = uint8_t(((255u - s[ss]) * k + 127) / 255);
            d[2] = uint8_t(((255u - s[0]) * k + 127) / 255);
        }
        break;
    }
}

// One call's progress callback. The library's callback takes no context, so
// the call in progress on this thread is found through a thread-local
// pointer; a call made from inside a callback stacks its own record on top.
struct ProgressRecord {
    PyObject *callback = nullptr;                 // borrowed; null: no texts wanted
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;   // what it raised
    ProgressRecord *outer = nullptr;
};

thread_local ProgressRecord *currentProgress = nullptr;

// The callback handed to the library. It runs on the calling thread, inside
// QUANTIZEDIB, with the GIL released; it takes the GIL for the Python call.
// Once the Python callback has raised, it gets no further texts.
extern "C" void MORVELTA_CALL SendProgress(const char *text)
{
    ProgressRecord *record = currentProgress;
    if (!record || !record->callback || record->type)
        return;
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject *result = PyObject_CallFunction(record->callback, "s", text);
    if (result)
        Py_DECREF(result);
    else
        PyErr_Fetch(&record->type, &record->value, &record->traceback);
    PyGILState_Release(state);
}

// Installs a record for the duration of one library call; raises what the
// callback raised, if anything, once the call has returned.
class ProgressScope {
public:
    explicit ProgressScope(PyObject *callback)
    {
        record_.callback = callback == Py_None ? nullptr : callback;
        record_.outer = currentProgress;
        currentProgress = &record_;
    }
    ~ProgressScope()
    {
        currentProgress = record_.outer;
        Py_XDECREF(record_.type);
        Py_XDECREF(record_.value);
        Py_XDECREF(record_.traceback);
    }
    ProgressProc proc() const { return record_.callback ? SendProgress : nullptr; }
    // With the GIL held, after the call.
    void RaiseIfFailed()
    {
        if (!record_.type)
            return;
        PyErr_Restore(record_.type, record_.value, record_.traceback);
        record_.type = record_.value = record_.traceback = nullptr;
        throw py::error_already_set();
    }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

private:
    ProgressRecord record_;
};

// Releases a result of QUANTIZEDIB as a host releases it.
struct LibraryResult {
    void *dib = nullptr;
    ~LibraryResult()
    {
        if (dib) {
            GlobalUnlock(GlobalHandle(dib));
            GlobalFree(GlobalHandle(dib));
        }
    }
};

// A buffer view, released on every path.
struct BufferView {
    Py_buffer view{};
    bool held = false;
    BufferView(PyObject *object, int flags)
    {
        if (PyObject_GetBuffer(object, &view, flags) != 0)
            throw py::error_already_set();
        held = true;
    }
    ~BufferView()
    {
        if (held)
            PyBuffer_Release(&view);
    }
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
};

[[noreturn]] void RaiseMemoryError(const std::string &what)
{
    PyErr_SetString(PyExc_MemoryError, what.c_str());
    throw py::error_already_set();
}

int16_t Method(int value, int last, const char *what)
{
    if (value < 0 || value > last)
        throw py::value_error(std::string("bad ") + what + " method code " + std::to_string(value));
    return int16_t(value);
}

// The checks common to reduce_pixels and reduce_pillow: the pixel layout,
// the method codes, the background and the progress callback.
Pixels CheckArguments(int layout, int palette, int dither, py::tuple background, py::object progress,
                      int16_t &paletteMethod, int16_t &ditherMethod)
{
    if (layout < kGray || layout > kCmyk)
        throw py::value_error("bad pixel layout " + std::to_string(layout));
    paletteMethod = Method(palette, PAL_DEFAULT, "palette");
    ditherMethod = Method(dither, DITHER_JITTER, "dither");
    if (py::len(background) != 3)
        throw py::value_error("background must be three values 0..255");
    Pixels px{};
    px.layout = layout;
    for (int c = 0; c < 3; c++) {
        const int v = background[c].cast<int>();
        if (v < 0 || v > 255)
            throw py::value_error("background must be three values 0..255");
        px.background[c] = uint8_t(v);
    }
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
    return px;
}

py::tuple Reduce(const Pixels &px, const Geometry &g, int16_t paletteMethod, int16_t ditherMethod,
                 py::object progress);

// reduce_pixels(pixels, layout, palette, dither, background, progress)
// -> (bytearray of height * width indices, top row first; 768 bytes of palette, RGB)
py::tuple ReducePixels(py::object pixels, int layout, int palette, int dither, py::tuple background,
                       py::object progress)
{
    int16_t paletteMethod, ditherMethod;
    Pixels px = CheckArguments(layout, palette, dither, background, progress, paletteMethod, ditherMethod);

    BufferView buffer(pixels.ptr(), PyBUF_RECORDS_RO);
    const Py_buffer &v = buffer.view;
    const int channels = ChannelsOf(layout);
    const bool formatOk = v.itemsize == 1 && (!v.format || !std::strcmp(v.format, "B"));
    if (!formatOk)
        throw py::type_error("pixels must be unsigned 8-bit samples");
    const bool shapeOk = channels == 1 ? (v.ndim == 2 || (v.ndim == 3 && v.shape[2] == 1))
                                       : (v.ndim == 3 && v.shape[2] == channels);
    if (!shapeOk)
        throw py::value_error("pixels must have shape (height, width" +
                              (channels == 1 ? std::string(")") : ", " + std::to_string(channels) + ")"));
    Geometry g;
    if (v.shape[0] == 0 || v.shape[1] == 0)
        throw py::value_error("the image has no pixels");
    if (!PlanGeometry(uint64_t(v.shape[1]), uint64_t(v.shape[0]), g))
        throw py::value_error("image too large for the library (" + std::to_string(v.shape[1]) + " x " +
                              std::to_string(v.shape[0]) + ")");
    px.base = static_cast<const uint8_t *>(v.buf);
    px.rowStep = v.strides[0];
    px.pixelStep = v.strides[1];
    px.sampleStep = v.ndim == 3 ? v.strides[2] : 0;
    return Reduce(px, g, paletteMethod, ditherMethod, progress);
}

// The type of Pillow's image cores (PIL.Image.core's objects), or null when
// Pillow cannot be imported.
PyTypeObject *PillowCoreType()
{
    static PyTypeObject *type = [] {
        try {
            py::object core = py::module_::import("PIL.Image").attr("core").attr("fill")("L", py::make_tuple(1, 1), 0);
            return Py_TYPE(core.ptr());
        } catch (py::error_already_set &) {
            return static_cast<PyTypeObject *>(nullptr);
        }
    }();
    return type;
}

// The row table of a loaded Pillow image's core (image.im) of the mode that
// layout names, into px; its size into widthOut and heightOut. Pillow keeps
// a row of an L image as one byte a pixel, and of an LA, RGB, RGBA or CMYK
// image as four (LA as L, -, -, A; RGB with a fourth byte unused); every
// row has its own address in the core's table of rows.
void PillowRows(py::object core, int layout, Pixels &px, uint32_t &widthOut, uint32_t &heightOut)
{
    PyTypeObject *type = PillowCoreType();
    if (!type || Py_TYPE(core.ptr()) != type || !py::hasattr(core, "unsafe_ptrs"))
        throw py::type_error("not a Pillow image core with row addresses");
    static const char *const kModes[] = {nullptr, "L", "LA", "RGB", "RGBA", "CMYK"};
    const std::string mode = core.attr("mode").cast<std::string>();
    if (mode != kModes[layout])
        throw py::value_error("a Pillow image of mode " + mode + " is not laid out as " + kModes[layout]);
    const py::tuple size = core.attr("size");
    const long long width = size[0].cast<long long>(), height = size[1].cast<long long>();
    if (width <= 0 || height <= 0)
        throw py::value_error("the image has no pixels");
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        throw py::value_error("image too large for the library (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
    widthOut = uint32_t(width);
    heightOut = uint32_t(height);
    uintptr_t image8 = 0, image32 = 0, rows = 0;
    for (py::handle entry : core.attr("unsafe_ptrs")) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        const std::string name = pair[0].cast<std::string>();
        const uintptr_t address = pair[1].cast<uintptr_t>();
        if (name == "image8")
            image8 = address;
        else if (name == "image32")
            image32 = address;
        else if (name == "image")
            rows = address;
    }
    // One byte a pixel for L, four for the others: anything else is a
    // storage this code does not know, refused rather than misread.
    const bool oneByte = layout == kGray;
    if (!rows || (oneByte ? !image8 || image32 : !image32 || image8))
        throw py::type_error("a Pillow image core of mode " + mode + " stored in an unknown way");
    px.rows = reinterpret_cast<const uint8_t *const *>(rows);
    px.pixelStep = oneByte ? 1 : 4;
    px.sampleStep = layout == kGrayAlpha ? 3 : 1;
}

// reduce_pillow(core, layout, palette, dither, background, progress): as
// reduce_pixels, for the pixels of a loaded Pillow image's core (image.im),
// read where Pillow keeps them instead of through a copy (image.tobytes()
// costs as much as the library call), as PillowRows finds them. The core is
// held until the call returns, so
// its rows stay where they are even if the image drops it meanwhile.
// Raises TypeError when core is not an image core of that kind, ValueError
// when its mode does not match layout or it has no pixels.
py::tuple ReducePillow(py::object core, int layout, int palette, int dither, py::tuple background,
                       py::object progress)
{
    int16_t paletteMethod, ditherMethod;
    Pixels px = CheckArguments(layout, palette, dither, background, progress, paletteMethod, ditherMethod);
    uint32_t width, height;
    PillowRows(core, layout, px, width, height);
    Geometry g;
    if (!PlanGeometry(width, height, g))
        throw py::value_error("image too large for the library (" + std::to_string(width) + " x " +
                              std::to_string(height) + ")");
    return Reduce(px, g, paletteMethod, ditherMethod, progress);
}

// One QUANTIZEDIB call on the DIB of px, as the program builds it; the
// indices top row first and the palette as RGB.
py::tuple Reduce(const Pixels &px, const Geometry &g, int16_t paletteMethod, int16_t ditherMethod,
                 py::object progress)
{
    // The results are made before the GIL is released and filled without it:
    // nothing else holds them yet.
    PyObject *raw = PyByteArray_FromStringAndSize(nullptr, Py_ssize_t(g.width) * Py_ssize_t(g.height));
    if (!raw)
        throw py::error_already_set();
    py::bytearray indices = py::reinterpret_steal<py::bytearray>(raw);
    uint8_t *out = reinterpret_cast<uint8_t *>(PyByteArray_AS_STRING(raw));
    uint8_t rgb[768];
    ProgressScope scope(progress.ptr());
    bool dibAllocated = true, allocated = true, expected = true;
    {
        py::gil_scoped_release release;
        // Every byte is written below (the header, each row's pixels and
        // padding), so the block is not cleared first: that would be one
        // more pass over an image-sized buffer per call.
        std::unique_ptr<uint8_t[]> dib(new (std::nothrow) uint8_t[g.inBytes]);
        dibAllocated = dib != nullptr;
        LibraryResult result;
        if (dibAllocated) {
            uint8_t *h = dib.get();
            std::memset(h, 0, 40);
            Put32(h, 40);
            Put32(h + 4, g.width);
            Put32(h + 8, g.height);   // positive: rows bottom-up, as DIBs are stored
            h[12] = 1;                // one plane
            h[14] = 24;               // bits per pixel
            Put32(h + 20, uint32_t(g.inBytes - 40));
            const size_t pixelBytes = size_t(g.width) * 3;
            for (uint32_t row = 0; row < g.height; row++) {
                uint8_t *d = h + 40 + size_t(row) * g.inStride;
                ConvertRow(px, g.height - 1 - row, g.width, d);
                std::memset(d + pixelBytes, 0, g.inStride - pixelBytes);
            }
            result.dib = QUANTIZEDIB(dib.get(), paletteMethod, ditherMethod, scope.proc());
            allocated = result.dib != nullptr;
        }
        if (result.dib) {
            const uint8_t *r = static_cast<const uint8_t *>(result.dib);
            expected = Le32(r) == 40 && Le32(r + 4) == g.width && Le32(r + 8) == g.height &&
                       Le16(r + 14) == 8;
            if (expected) {
                for (int i = 0; i < 256; i++) {
                    rgb[3 * i + 0] = r[40 + 4 * i + 2];
                    rgb[3 * i + 1] = r[40 + 4 * i + 1];
                    rgb[3 * i + 2] = r[40 + 4 * i + 0];
                }
                for (uint32_t y = 0; y < g.height; y++)
                    std::memcpy(out + size_t(y) * g.width,
                                r + 1064 + size_t(g.height - 1 - y) * g.outStride, g.width);
            }
        }
    }
    scope.RaiseIfFailed();
    // Every input QUANTIZEDIB refuses was refused above: a null result means
    // that memory ran out.
    if (!dibAllocated)
        RaiseMemoryError("out of memory for the " + std::to_string(g.inBytes) + "-byte DIB of the image");
    if (!allocated)
        RaiseMemoryError("out of memory: the library could not reduce the image");
    if (!expected)
        throw std::runtime_error("unexpected result from the library");
    return py::make_tuple(indices, py::bytes(reinterpret_cast<const char *>(rgb), sizeof rgb));
}

// The pixels of px as the refining engine takes them: packed RGB rows, or
// RGBA when alpha is kept (keepAlpha, for the GRAY_ALPHA and RGBA layouts);
// otherwise alpha is flattened onto the background as for QUANTIZEDIB.
void RefineRow(const Pixels &px, uint32_t y, uint32_t width, bool keepAlpha, uint8_t *d)
{
    const uint8_t *s = px.rows ? px.rows[y] : px.base + Py_ssize_t(y) * px.rowStep;
    const Py_ssize_t ps = px.pixelStep, ss = px.sampleStep;
    if (keepAlpha) {
        for (uint32_t x = 0; x < width; x++, s += ps, d += 4) {
            if (px.layout == kGrayAlpha) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = s[ss];
            } else {
                d[0] = s[0];
                d[1] = s[ss];
                d[2] = s[2 * ss];
                d[3] = s[3 * ss];
            }
        }
        return;
    }
    // The DIB row writer gives blue, green, red; the engine takes that
    // order too (MORVELTA_REFINE_BGR), so the flattening is written once.
    ConvertRow(px, y, width, d);
}

// refine_pixels / refine_pillow: one morvelta_refine_quantize call on the
// pixels, top row first; returns (indices bytearray, 4 * count palette bytes
// R, G, B, A).
py::tuple Refine(const Pixels &px, uint32_t width, uint32_t height, bool keepAlpha, int colors, int dither)
{
    if (colors < 2 || colors > 256)
        throw py::value_error("colors must be 2 to 256, not " + std::to_string(colors));
    if (dither != MORVELTA_REFINE_DITHER_NONE && dither != MORVELTA_REFINE_DITHER_DIFFUSE)
        throw py::value_error("bad refine dither code " + std::to_string(dither));
    if (keepAlpha && px.layout != kRgba && px.layout != kGrayAlpha)
        throw py::value_error("only GRAY_ALPHA and RGBA pixels have alpha to keep");
    const uint64_t pixels = uint64_t(width) * height;
    if (width >= (1u << 28) || height >= (1u << 28) || pixels > (uint64_t(1) << 28))
        throw py::value_error("image too large for the refining engine (" + std::to_string(width) + " x " +
                              std::to_string(height) + "; at most 2^28 pixels)");
    PyObject *raw = PyByteArray_FromStringAndSize(nullptr, Py_ssize_t(pixels));
    if (!raw)
        throw py::error_already_set();
    py::bytearray indices = py::reinterpret_steal<py::bytearray>(raw);
    uint8_t *out = reinterpret_cast<uint8_t *>(PyByteArray_AS_STRING(raw));
    uint8_t palette[1024];
    const size_t bytesPerPixel = keepAlpha ? 4 : 3;
    int status = MORVELTA_REFINE_ERROR_MEMORY;
    uint32_t count = 0;
    {
        py::gil_scoped_release release;
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(pixels) * bytesPerPixel]);
        if (copy) {
            const size_t stride = size_t(width) * bytesPerPixel;
            for (uint32_t y = 0; y < height; y++)
                RefineRow(px, y, width, keepAlpha, copy.get() + size_t(y) * stride);
            const morvelta_refine_image image = {copy.get(), int32_t(width), int32_t(height),
                                                 ptrdiff_t(stride),
                                                 keepAlpha ? uint32_t(MORVELTA_REFINE_RGBA)
                                                           : uint32_t(MORVELTA_REFINE_BGR)};
            morvelta_refine_options options;
            morvelta_refine_default_options(&options);
            options.colors = uint32_t(colors);
            options.dither = uint32_t(dither);
            morvelta_refine_result result = {out, ptrdiff_t(width), palette, 0};
            status = morvelta_refine_quantize(&image, &options, &result);
            count = result.count;
        }
    }
    if (status == MORVELTA_REFINE_ERROR_MEMORY)
        RaiseMemoryError("out of memory: the refining engine could not reduce the image");
    if (status != MORVELTA_REFINE_OK || count < 1 || count > uint32_t(colors))
        throw std::runtime_error(std::string("the refining engine failed: ") + morvelta_refine_status_text(status));
    return py::make_tuple(indices, py::bytes(reinterpret_cast<const char *>(palette), 4 * size_t(count)));
}

// refine_pixels(pixels, layout, colors, dither, keep_alpha, background)
py::tuple RefinePixels(py::object pixels, int layout, int colors, int dither, bool keepAlpha, py::tuple background)
{
    int16_t paletteMethod, ditherMethod;
    Pixels px = CheckArguments(layout, 0, 0, background, py::none(), paletteMethod, ditherMethod);
    BufferView buffer(pixels.ptr(), PyBUF_RECORDS_RO);
    const Py_buffer &v = buffer.view;
    const int channels = ChannelsOf(layout);
    if (v.itemsize != 1 || (v.format && std::strcmp(v.format, "B")))
        throw py::type_error("pixels must be unsigned 8-bit samples");
    const bool shapeOk = channels == 1 ? (v.ndim == 2 || (v.ndim == 3 && v.shape[2] == 1))
                                       : (v.ndim == 3 && v.shape[2] == channels);
    if (!shapeOk)
        throw py::value_error("pixels must have shape (height, width" +
                              (channels == 1 ? std::string(")") : ", " + std::to_string(channels) + ")"));
    if (v.shape[0] == 0 || v.shape[1] == 0)
        throw py::value_error("the image has no pixels");
    if (v.shape[0] > 0x7FFFFFFF || v.shape[1] > 0x7FFFFFFF)
        throw py::value_error("image too large for the refining engine");
    px.base = static_cast<const uint8_t *>(v.buf);
    px.rowStep = v.strides[0];
    px.pixelStep = v.strides[1];
    px.sampleStep = v.ndim == 3 ? v.strides[2] : 0;
    return Refine(px, uint32_t(v.shape[1]), uint32_t(v.shape[0]), keepAlpha, colors, dither);
}

// refine_pillow(core, layout, colors, dither, keep_alpha, background): as
// refine_pixels, for the rows of a loaded Pillow image's core, read as
// reduce_pillow reads them.
py::tuple RefinePillow(py::object core, int layout, int colors, int dither, bool keepAlpha, py::tuple background)
{
    int16_t paletteMethod, ditherMethod;
    Pixels px = CheckArguments(layout, 0, 0, background, py::none(), paletteMethod, ditherMethod);
    uint32_t width, height;
    PillowRows(core, layout, px, width, height);
    return Refine(px, width, height, keepAlpha, colors, dither);
}

// Why the library would refuse a packed DIB, or how many bytes of it it
// reads: the header, the colour table its size implies and every row. The
// layout is the library's own (DibCheckInput); the reasons named here are
// those a caller can act on.
std::string CheckDib(const uint8_t *p, size_t size, size_t &needed, size_t &outBytes)
{
    if (size < 40)
        return "a packed DIB needs a 40-byte header; the buffer holds " + std::to_string(size) + " bytes";
    const uint32_t headerSize = DibHeaderSize(p);
    if (headerSize < 40)
        return "the header size is " + std::to_string(headerSize) + "; the library takes 40 or more";
    if (DibBitCount(p) != 24)
        return "the DIB has " + std::to_string(DibBitCount(p)) + " bits per pixel; the library takes 24";
    const int64_t width = DibWidth(p);
    const int64_t height = DibHeight(p);
    if (width < 0)
        return "the DIB's width is negative";
    // The library takes an empty DIB, but one of width 0 costs it a pass
    // per row however few bytes it has: 40 bytes can claim 2^31 rows, half
    // a minute of work for nothing. Refused, like an empty image.
    if (width == 0 || height == 0)
        return "the DIB has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    DibInput input;
    if (!DibCheckInput(p, &input))
        return "the DIB is too large for the library";
    // Row 0 lies after the header (the low 16 bits of biSize) and the colour
    // table, at most 2 * 65535 bytes in.
    uint64_t total;
    const uint64_t start = uint64_t(uint16_t(headerSize)) + DibColorTableBytes(p);
    if (!MulAdd(input.rows, uint64_t(input.inStride), start, total) || total > SIZE_MAX)
        return "the DIB is too large for the library";
    if (total < 40)
        total = 40;
    if (total > size)
        return "the DIB's header needs " + std::to_string(total) + " bytes; the buffer holds " +
               std::to_string(size);
    needed = size_t(total);
    outBytes = input.outBlockBytes;
    return std::string();
}

py::bytes QuantizeDib(py::object data, int palette, int dither, py::object progress)
{
    const int16_t paletteMethod = Method(palette, PAL_DEFAULT, "palette");
    const int16_t ditherMethod = Method(dither, DITHER_JITTER, "dither");
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
    BufferView buffer(data.ptr(), PyBUF_C_CONTIGUOUS);
    const uint8_t *p = static_cast<const uint8_t *>(buffer.view.buf);
    size_t size = size_t(buffer.view.len);
    // Any buffer but a bytes object could change under the library while
    // the GIL is released (another thread rewriting the header after the
    // check; a read-only view of a bytearray or of a writable array changes
    // with it), so the library reads a copy; bytes are read in place.
    std::vector<uint8_t> copy;
    if (!PyBytes_CheckExact(data.ptr())) {
        copy.assign(p, p + size);
        p = copy.data();
    }
    size_t needed = 0, outBytes = 0;
    const std::string refusal = CheckDib(p, size, needed, outBytes);
    if (!refusal.empty())
        throw py::value_error(refusal);

    PyObject *raw = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(outBytes));
    if (!raw)
        throw py::error_already_set();
    py::bytes out = py::reinterpret_steal<py::bytes>(raw);
    char *target = PyBytes_AS_STRING(raw);
    ProgressScope scope(progress.ptr());
    bool allocated;
    {
        py::gil_scoped_release release;
        LibraryResult result;
        result.dib = QUANTIZEDIB(p, paletteMethod, ditherMethod, scope.proc());
        allocated = result.dib != nullptr;
        if (allocated)
            std::memcpy(target, result.dib, outBytes);
    }
    scope.RaiseIfFailed();
    if (!allocated)
        RaiseMemoryError("out of memory: the library could not reduce the DIB");
    return out;
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled part of morvelta; use the functions of the morvelta package.";
    m.attr("__version__") = MORVELTA_VERSION;
    m.attr("GRAY") = int(kGray);
    m.attr("GRAY_ALPHA") = int(kGrayAlpha);
    m.attr("RGB") = int(kRgb);
    m.attr("RGBA") = int(kRgba);
    m.attr("CMYK") = int(kCmyk);
    m.def("reduce_pixels", &ReducePixels, py::arg("pixels"), py::arg("layout"), py::arg("palette"),
          py::arg("dither"), py::arg("background"), py::arg("progress"),
          "Reduces pixels (a buffer of shape (height, width[, channels]), one byte a sample, any\n"
          "strides) laid out as layout; returns (indices bytearray, top row first; 768 palette bytes).");
    m.def("reduce_pillow", &ReducePillow, py::arg("core"), py::arg("layout"), py::arg("palette"),
          py::arg("dither"), py::arg("background"), py::arg("progress"),
          "reduce_pixels for the rows of a loaded Pillow image's core (image.im), read in place.");
    m.def("refine_pixels", &RefinePixels, py::arg("pixels"), py::arg("layout"), py::arg("colors"),
          py::arg("dither"), py::arg("keep_alpha"), py::arg("background"),
          "One morvelta_refine_quantize call on pixels laid out as reduce_pixels takes them; returns\n"
          "(indices bytearray, top row first; 4 * count palette bytes R, G, B, A).");
    m.def("refine_pillow", &RefinePillow, py::arg("core"), py::arg("layout"), py::arg("colors"),
          py::arg("dither"), py::arg("keep_alpha"), py::arg("background"),
          "refine_pixels for the rows of a loaded Pillow image's core (image.im), read in place.");
    AddReading(m);
    m.def("quantize_dib", &QuantizeDib, py::arg("data"), py::arg("palette"), py::arg("dither"),
          py::arg("progress"), "One QUANTIZEDIB call on a packed 24-bit DIB; returns the packed 8-bit DIB.");
}
