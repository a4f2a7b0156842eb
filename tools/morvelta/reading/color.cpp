// color.cpp - the picture's colours converted to sRGB, from its ICC
// profile or its PNG gamma (and chromaticities), through lcms2.
//
// The library reduces sRGB values, so a picture described in any other
// colour space would come out as if it were sRGB: washed out for a wide
// gamut, too dark or too light for another gamma. Relative colorimetric
// without black-point compensation is the intent every viewer uses for
// pictures; a profile that describes sRGB itself is not applied at all, so
// that the pixels of the many files carrying one stay exactly as stored.
#include "reading/color.h"

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

namespace morvelta {

namespace {

void Quiet(cmsContext, cmsUInt32Number, const char *) {}

struct ContextDeleter {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileDeleter {
    void operator()(void *p) const { cmsCloseProfile(cmsHPROFILE(p)); }
};
struct TransformDeleter {
    void operator()(void *t) const { cmsDeleteTransform(cmsHTRANSFORM(t)); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// sRGB's chromaticities (ITU-R BT.709) and white point (D65), as x, y.
const double kSrgbChromaticities[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// The sRGB decoding curve, for comparing a profile's curves against it.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Whether a matrix-and-curves RGB profile has sRGB's colorants (adapted to
// D50, as every such profile stores them) and curves, within what rounding
// to the profile's fixed-point numbers and curve tables costs; other
// profiles are sRGB when their description says so.
bool DescribesSrgb(cmsHPROFILE profile, cmsHPROFILE srgb)
{
    if (cmsGetColorSpace(profile) != cmsSigRgbData)
        return false;
    if (cmsIsMatrixShaper(profile)) {
        const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int c = 0; c < 3; c++) {
            const auto *have = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile, colorants[c]));
            const auto *want = static_cast<const cmsCIEXYZ *>(cmsReadTag(srgb, colorants[c]));
            const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(profile, curves[c]));
            if (!have || !want || !curve || std::fabs(have->X - want->X) > 0.003 ||
                std::fabs(have->Y - want->Y) > 0.003 || std::fabs(have->Z - want->Z) > 0.003)
                return false;
            for (int i = 0; i <= 64; i++) {
                const double v = i / 64.0;
                if (std::fabs(cmsEvalToneCurveFloat(curve, cmsFloat32Number(v)) - SrgbToLinear(v)) > 0.002)
                    return false;
            }
        }
        return true;
    }
    char text[128] = "";
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return std::string(text).rfind("sRGB IEC61966-2", 0) == 0;
}

// A gAMA chunk (and cHRM, else sRGB's primaries) as a profile: curves of
// the decoding exponent 1 / gamma, colorants from the chromaticities.
cmsHPROFILE GammaProfile(cmsContext context, const PngColor &color)
{
    double c[8];
    for (int i = 0; i < 8; i++)
        c[i] = color.hasChromaticities ? color.chromaticities[i] / 100000.0 : kSrgbChromaticities[i];
    const cmsCIExyY white = {c[0], c[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    cmsToneCurve *curve = cmsBuildGamma(context, 100000.0 / color.gamma);
    if (!curve)
        return nullptr;
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

bool IsSrgbGamma(const PngColor &color)
{
    if (color.gamma < 45000 || color.gamma > 45910)   // 1 / 2.2, give or take a percent
        return false;
    if (!color.hasChromaticities)
        return true;
    for (int i = 0; i < 8; i++)
        if (std::fabs(color.chromaticities[i] / 100000.0 - kSrgbChromaticities[i]) > 0.001)
            return false;
    return true;
}

// Converts every pixel of image through transform, a row at a time; a
// grey profile's transform takes one sample and is applied to each
// channel (the readers expand grey pixels to three equal channels).
// Converts the pixels where they are: in rgb, or, blue first, in the DIB
// (bgr), the transform being made for that order.
bool Convert(Image &image, cmsHTRANSFORM transform, bool grey, bool bgr)
{
    auto pixelRow = [&](uint32_t y) { return bgr ? image.DibRow(y) : &image.rgb[size_t(y) * image.width * 3]; };
    if (grey) {
        uint8_t in[256], out[256 * 3];
        for (int i = 0; i < 256; i++)
            in[i] = uint8_t(i);
        cmsDoTransform(transform, in, out, 256);
        for (uint32_t y = 0; y < image.height; y++) {
            uint8_t *pixels = pixelRow(y);
            for (size_t i = 0; i < size_t(image.width) * 3; i++)
                pixels[i] = out[pixels[i] * 3 + i % 3];   // out is in the pixels' order
        }
        return true;
    }
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(image.width) * 3);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (uint32_t y = 0; y < image.height; y++) {
        uint8_t *pixels = pixelRow(y);
        cmsDoTransform(transform, pixels, row.data(), image.width);
        std::copy(row.begin(), row.end(), pixels);
    }
    return true;
}

std::string Gamma(uint32_t gamma)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.5g", gamma / 100000.0);
    return text;
}

}  // namespace

bool ConvertToSrgb(Image &image, std::string &error)
{
    const PngColor &color = image.pngColor;
    // An sRGB chunk overrides gAMA and cHRM; an ICC profile overrides them
    // too; a gAMA of sRGB's own gamma (without other primaries) is sRGB.
    if (color.srgb || (image.icc.empty() && (color.gamma == 0 || IsSrgbGamma(color))))
        return true;
    Context context(cmsCreateContext(nullptr, nullptr));
    if (!context) {
        error = "out of memory";
        return false;
    }
    cmsSetLogErrorHandlerTHR(context.get(), Quiet);
    Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) {
        error = "out of memory";
        return false;
    }
    std::string what;
    Profile source;
    if (!image.icc.empty()) {
        source.reset(cmsOpenProfileFromMemTHR(context.get(), image.icc.data(), cmsUInt32Number(image.icc.size())));
        if (!source) {
            image.notes.push_back("unreadable ICC profile ignored: colours taken as sRGB");
            return true;
        }
        if (DescribesSrgb(source.get(), srgb.get()))
            return true;
        char text[128] = "";
        cmsGetProfileInfoASCII(source.get(), cmsInfoDescription, "en", "US", text, sizeof text);
        what = text[0] ? std::string("ICC profile \"") + text + "\"" : "ICC profile";
    } else {
        source.reset(GammaProfile(context.get(), color));
        what = "PNG gamma " + Gamma(color.gamma) + (color.hasChromaticities ? " and chromaticities" : "");
        if (!source) {
            image.notes.push_back(what + " cannot be used: colours taken as sRGB");
            return true;
        }
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    const bool grey = space == cmsSigGrayData;
    if (!grey && space != cmsSigRgbData) {
        image.notes.push_back(what + " is not for RGB or grey pixels, ignored: colours taken as sRGB");
        return true;
    }
    // A picture that the reader wrote into the DIB is converted there.
    const bool bgr = image.rgb.empty() && !image.dib.empty();
    const cmsUInt32Number order = bgr ? TYPE_BGR_8 : TYPE_RGB_8;
    Transform transform(cmsCreateTransformTHR(context.get(), source.get(), grey ? TYPE_GRAY_8 : order, srgb.get(),
                                              order, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!transform) {
        image.notes.push_back(what + " cannot be used, ignored: colours taken as sRGB");
        return true;
    }
    if (!Convert(image, transform.get(), grey, bgr)) {
        error = "out of memory for the colour conversion";
        return false;
    }
    image.notes.push_back(what + " converted to sRGB");
    if (!bgr)
        image.dib.clear();   // a BMP file's own DIB, now out of step
    return true;
}

}  // namespace morvelta
