// file_run.cpp - one job of the program: the input read whole and decoded,
// reduced by the library, encoded and written safely, each step saying what
// went wrong and setting the job's exit status.
#include "program/file_run.h"

#include "files/io.h"
#include "program/stats.h"
#include "reading/formats.h"

#include <algorithm>
#include <cstdio>

namespace morvelta {

// What is known before the input is read: the output is not another
// input, standard output is there, and an existing output may be replaced.
bool FileRun::MayWrite()
{
    if (!job_.refusal.empty())
        return Fail(outName_ + ": " + job_.refusal, kExitFailed);
    if (job_.output == "-" && StandardOutputWasClosed())
        return Fail(outName_ + ": standard output is closed", kExitFailed);
    std::string why;
    if (job_.output != "-" && OutputRefused(job_.output, why))
        return Fail(outName_ + ": " + why, kExitFailed);
    if (job_.output != "-" && !options_.force && PathExists(job_.output) && !WrittenInPlace(job_.output))
        return Fail(outName_ + ": output exists (use --force to overwrite)", kExitExists);
    return true;
}

bool FileRun::Read(Image &image, StatusLine &status)
{
    const Clock::time_point start = Clock::now();
    ByteBuffer data;
    std::string error;
    if (!ReadWholeFile(job_.input, InputLimit(options_.read.maxPixels), data, error, IsImageFile, encoders_))
        return Fail(name_ + ": " + error, kExitFailed);
    steps_.file = Since(start);
    status.SetShares(
        MeasuredShares(DetectFormat(data.data(), data.size()), options_.palette, options_.dither, *options_.format));
    status.Stage(0, "reading");
    // The memory for the picture is held from its header on, before the
    // reader allocates it; the input itself is already in memory.
    ReadOptions read = options_.read;
    // The refining engine keeps alpha unless a background is named; a BMP
    // holds none, so for it the readers flatten as always, with their note.
    read.keepAlpha = options_.palette == kPaletteRefine && !options_.backgroundGiven &&
                     options_.format->key != std::string("bmp");
    read.intoDib = true;
    read.threads = encoders_;
    read.faultInBytes = uint64_t(data.size()) * 4;
    const uint64_t inputBytes = data.size();
    const uint64_t perPixel = options_.palette == kPaletteRefine ? kRefineBytesPerPixel : kBytesPerPixel;
    read.reserve = [this, inputBytes, perPixel](uint64_t width, uint64_t height, std::string &why) {
        return reservation_.HoldAtLeast(EstimatedNeed(width, height, inputBytes, perPixel), why);
    };
    read.onRows = StatusLine::OnRows;
    read.onRowsContext = &status;
    // The file is of no further use once read: a reader may make the picture
    // in its buffer.
    read.spareFile = &data;
    if (!ReadImage(name_, data.data(), data.size(), image, error, read))
        return Fail(error, kExitFailed);
    inputBytes_ = inputBytes;
    readSeconds_ = Since(start);
    steps_.decode = readSeconds_ - steps_.file;
    if (options_.verbose) {
        // An animation's size is its screen's; the layout counts the frames.
        const uint32_t height = image.animation.frames.empty() ? image.height : image.animation.screenHeight;
        std::string what = name_ + ": " + image.format->name + ", " + std::to_string(image.width) + " x " +
                           std::to_string(height);
        if (!image.layout.empty())
            what += ", " + image.layout;
        console_.Message(what + ", " + std::to_string(inputBytes_) + " bytes -> " + outName_);
    }
    if (!options_.quiet)
        for (const std::string &note : image.notes)
            console_.Message(name_ + ": " + note);
    KeepAlphaAsOutputCan(image);
    return true;
}

// An alpha plane that is opaque throughout is dropped: the picture is then
// reduced as the RGB it is. A GIF holds one transparent colour and no
// translucency, so for a GIF output alpha is cut at half, the engine then
// giving every transparent pixel its one entry of alpha 0.
void FileRun::KeepAlphaAsOutputCan(Image &image)
{
    if (image.alpha.empty())
        return;
    if (std::all_of(image.alpha.begin(), image.alpha.end(), [](uint8_t a) { return a == 255; })) {
        image.alpha.clear();
        return;
    }
    if (options_.format->key != std::string("gif"))
        return;
    bool cut = false;
    for (uint8_t &a : image.alpha) {
        cut = cut || (a != 0 && a != 255);
        a = a < 128 ? 0 : 255;
    }
    if (cut)
        Note(name_, "alpha cut at half: a GIF has one transparent colour and no translucency");
}

bool FileRun::ReduceImage(const Image &image, StatusLine &status, Reduced &reduced)
{
    const Clock::time_point start = Clock::now();
    const bool refine = options_.palette == kPaletteRefine;
    status.Stage(1, refine ? "refining the palette" : "counting colours");
    ProgressScope scope(status.progress());
    std::string error;
    // An opaque animation gets 255 entries unless --colors says: the free
    // one lets a GIF frame leave what the screen shows already as it is.
    const unsigned colors = options_.colors       ? options_.colors
                            : !image.alpha.empty() || image.animation.frames.size() < 2 ? 256
                                                                                          : 255;
    if (refine ? !ReduceRefine(image, colors, options_.dither == kDitherDiffuse, reduced, error, encoders_)
               : !Reduce(image, options_.palette, options_.dither, OnLibraryProgress, reduced, error, encoders_))
        return Fail(name_ + ": " + error, kExitFailed);
    reduceSeconds_ = Since(start);   // the library's call, not the measures below
    steps_.dib = reduced.seconds.dib;
    steps_.library = reduced.seconds.library;
    reduced.image.animation = image.animation;
    if (!options_.strip) {
        reduced.image.density = image.density;
        reduced.image.srgb = true;
    }
    // The refining engine keeps a picture of few colours exactly.
    if (!options_.quiet && !refine) {
        if (const unsigned colours = FewColoursChanged(image, reduced))
            console_.Message(name_ + ": the picture has only " + std::to_string(colours) +
                             (colours == 1 ? " colour" : " colours") +
                             ", yet the reduction changes some of them");
    }
    if (options_.stats || options_.minPsnr >= 0)
        MeasureReduced(image, reduced);
    else if (options_.verbose)
        CountColoursUsed(reduced, encoders_);
    return true;
}

// --min-psnr: a result below the floor is kept back, whatever
// --skip-if-larger would say of it, and the file's status says so.
bool FileRun::GoodEnough(const Reduced &reduced)
{
    if (options_.minPsnr < 0 || reduced.psnr >= options_.minPsnr)
        return true;
    char text[160];
    std::snprintf(text, sizeof text, "not written: PSNR %.2f dB, below --min-psnr %g", reduced.psnr,
                  options_.minPsnr);
    Note(name_, text);
    job_.code = kExitQuality;
    return false;
}

// -v: the methods, the colours used and the time of each stage; the last
// one, writing, is named by what it did.
void FileRun::SayDone(const Reduced &reduced, const char *written, double writeSeconds)
{
    if (!options_.verbose)
        return;
    char times[320];
    const auto &s = steps_;
    std::snprintf(times, sizeof times,
                  "read %.3f s, reduced %.3f s, %s %.3f s; file %.3f s, decode %.3f s, DIB %.3f s, library %.3f s, "
                  "encode %.3f s, write %.3f s, flush to disk %.3f s",
                  readSeconds_, reduceSeconds_, written, writeSeconds, s.file, s.decode, s.dib, s.library, s.encode,
                  s.write, s.flush);
    console_.Message(name_ + ": " + PaletteName(options_.palette) + ", dither " + DitherName(options_.dither) +
                     ", " + std::to_string(reduced.colorsUsed) + " colours used; " + times);
}

bool FileRun::Write(Reduced &reduced, StatusLine &status, EncodedFile &file)
{
    const Clock::time_point start = Clock::now();
    status.Stage(2, "writing");
    if (options_.trim && options_.format->trims)
        TrimPalette(reduced.image);
    if (options_.optimize && options_.format->trims)
        CutPalette(reduced.image);
    reduced.image.optimize = options_.optimize;
    reduced.image.onRows = StatusLine::OnRowsWritten;
    reduced.image.onRowsContext = &status;
    std::string error;
    if (!options_.format->write(reduced.image, file, error, encoders_))
        return Fail(outName_ + ": " + error, kExitFailed);
    steps_.encode = Since(start);
    const std::vector<Span> &parts = file.parts;
    for (const Span &part : parts)
        outputBytes_ += part.size;
    status.StageDone(0.95, "writing");
    if (options_.skipIfLarger && outputBytes_ > inputBytes_) {
        SayDone(reduced, "encoded", Since(start));
        Note(name_, "not written: the output would take " + std::to_string(outputBytes_) +
                        " bytes, more than the input's " + std::to_string(inputBytes_) + " (--skip-if-larger)");
        notWritten_ = true;
        return true;
    }
    std::string note;
    const WriteResult result = WriteWholeFile(job_.output, parts, options_.force, error, &note, &steps_.flush);
    steps_.write = Since(start) - steps_.encode - steps_.flush;
    if (!note.empty() && !options_.quiet)
        console_.Message(outName_ + ": " + note);
    switch (result) {
    case WriteResult::kOk:
        SayDone(reduced, "written", Since(start));
        if (options_.verbose)
            console_.Message(outName_ + ": written, " + std::to_string(outputBytes_) + " bytes, " +
                             std::to_string(reduced.image.colors) + " palette entries");
        return true;
    case WriteResult::kExists: return Fail(outName_ + ": " + error, kExitExists);
    case WriteResult::kFailed: break;
    }
    return Fail(outName_ + ": " + error, kExitFailed);
}

void FileRun::Run()
{
    if (!job_.skipped.empty()) {
        Note(name_, job_.skipped);
        job_.stats.skipped = true;
        return;
    }
    if (!MayWrite())
        return;
    StatusLine status(console_, name_, options_.palette == PAL_DEFAULT, index_, count_);
    Reduced reduced;
    EncodedFile file;
    {
        Image image;   // released before the output is encoded
        if (!Read(image, status) || !ReduceImage(image, status, reduced))
            return;
    }
    if (!GoodEnough(reduced)) {
        job_.stats = ReducedStats(name_, reduced, inputBytes_, 0, options_.palette, options_.dither, start_);
        job_.stats.done = true;
        job_.stats.notWritten = true;
        return;
    }
    if (!Write(reduced, status, file))
        return;
    job_.stats = ReducedStats(name_, reduced, inputBytes_, outputBytes_, options_.palette, options_.dither, start_);
    job_.stats.done = true;
    job_.stats.notWritten = notWritten_;
}

}  // namespace morvelta
