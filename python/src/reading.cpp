// reading.cpp - morvelta.open's compiled part: a whole file in memory through
// the morvelta program's own reading stage (tools/morvelta/reading/), so
// that Python gets the pixels the program reduces, byte for byte: turned by
// the EXIF orientation, converted to sRGB from an ICC profile or PNG gamma,
// alpha flattened or kept, as the program's reading options say.
#include "reading.h"

#include "reading/formats.h"
#include "reading/image.h"

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace {

// read_image(data, name, auto_orient, color_management, lenient, keep_alpha,
//            background, max_pixels)
// -> {"width", "height", "rgb": bytes, "alpha": bytes or None, "notes": [str],
//     "format": str, "layout": str}
// Raises ValueError with the reader's reason ("name: reason") for a file it
// refuses, MemoryError when memory runs out.
py::dict ReadFile(py::bytes data, const std::string &name, bool autoOrient, bool colorManagement, bool lenient,
                  bool keepAlpha, py::tuple background, uint64_t maxPixels)
{
    morvelta::ReadOptions options;
    options.autoOrient = autoOrient;
    options.colorManagement = colorManagement;
    options.lenient = lenient;
    options.keepAlpha = keepAlpha;
    if (maxPixels == 0)
        throw py::value_error("max_pixels must be positive");
    options.maxPixels = maxPixels;
    if (py::len(background) != 3)
        throw py::value_error("background must be three values 0..255");
    for (int c = 0; c < 3; c++) {
        const int v = background[c].cast<int>();
        if (v < 0 || v > 255)
            throw py::value_error("background must be three values 0..255");
        options.background[c] = uint8_t(v);
    }
    // The bytes object is immutable and held by the caller for the call, so
    // the readers may read it without the GIL.
    char *bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0)
        throw py::error_already_set();
    morvelta::Image image;
    std::string error;
    bool ok;
    bool inRgb = true;
    {
        py::gil_scoped_release release;
        try {
            ok = morvelta::ReadImage(name, reinterpret_cast<const uint8_t *>(bytes), size_t(size), image, error,
                                     options);
            if (ok && image.rgb.empty() && !image.dib.empty())
                inRgb = morvelta::DibToRgb(image, error);
        } catch (const std::bad_alloc &) {
            ok = false;
            error = name + ": out of memory";
        }
    }
    if (!ok || !inRgb) {
        if (error.find("out of memory") != std::string::npos) {
            PyErr_SetString(PyExc_MemoryError, error.c_str());
            throw py::error_already_set();
        }
        throw py::value_error(error);
    }
    py::list notes;
    for (const std::string &note : image.notes)
        notes.append(note);
    py::dict out;
    out["width"] = image.width;
    out["height"] = image.height;
    out["rgb"] = py::bytes(reinterpret_cast<const char *>(image.rgb.data()), image.rgb.size());
    if (image.alpha.empty())
        out["alpha"] = py::none();
    else
        out["alpha"] = py::bytes(reinterpret_cast<const char *>(image.alpha.data()), image.alpha.size());
    out["notes"] = notes;
    out["format"] = image.format ? std::string(image.format->name) : std::string();
    out["layout"] = image.layout;
    return out;
}

}  // namespace

void AddReading(py::module_ &m)
{
    m.def("read_image", &ReadFile, py::arg("data"), py::arg("name"), py::arg("auto_orient"),
          py::arg("color_management"), py::arg("lenient"), py::arg("keep_alpha"), py::arg("background"),
          py::arg("max_pixels"),
          "A whole file (bytes) through the morvelta program's reading stage; returns a dict of its\n"
          "width, height, rgb rows (top to bottom), alpha (or None), notes, format and layout.");
}
