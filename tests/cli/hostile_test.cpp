// Hostile and damaged files: the committed ones in tests/data/hostile, each
// refused in one line at little memory, and damage made here from good
// files, with what the readers must make of it.
#include "reading/formats.h"
#include "reading/readers.h"
#include "support.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <cstring>
#include <string>

using morvelta::Image;
using morvelta::ReadOptions;
using namespace clitest;

namespace {

// RUNNING_ON_VALGRIND comes from the optional Valgrind header and is zero in an ordinary run. A
// build without that header takes the false branch, so the caller then applies its memory limit in
// all runs.
bool RunningOnValgrind()
{
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND;
#else
    return false;
#endif
}

// The defaults describe a read that gave no result. ReadInChild returns them as they are when the
// pipe or the child fails, and has then already recorded the failure with ADD_FAILURE, so a caller
// need not test for -1.
struct Outcome {
    bool read = false;
    std::string text;        // the error, or the notes one a line
    long growthKb = -1;      // peak resident memory added by the read
};

// Reads the file in a child process, so that the memory the read costs is
// its own peak, whatever this process used before.
Outcome ReadInChild(const Bytes &file, const ReadOptions &options = ReadOptions())
{
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    // The fork gives the child its own copy of file and options, so nothing has to be sent to it.
    // What comes back is one text report through the pipe.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rusage before, after;
        // ru_maxrss is a high-water mark that does not fall again. The difference of the two
        // samples is therefore the growth of the peak, and it is 0 when the read fits into memory
        // the child had already touched.
        getrusage(RUSAGE_SELF, &before);
        Image image;
        std::string error;
        const bool read = morvelta::ReadImage("test", file.data(), file.size(), image, error, options);
        getrusage(RUSAGE_SELF, &after);
        std::string text = read ? "" : error;
        // The notes are added on a refusal too. Each ends in a newline, so a refused file that
        // still left a note fails the caller's check for a single line.
        for (const std::string &note : image.notes)
            text += note + "\n";
        // The report is a flag, a space, the growth, a space and then free text, as in "0 1234
        // test: truncated PNG data". The text has to come last because it may hold spaces and
        // newlines itself.
        const std::string report = std::string(read ? "1 " : "0 ") +
                                   std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + text;
        (void)!write(fds[1], report.data(), report.size());
        // _exit leaves at once, without exit handlers and without flushing stdio buffers copied
        // from the parent. Returning instead would let the child go on to run the rest of the
        // tests.
        _exit(0);
    }
    // The parent must give up its copy of the write end. While any copy is open the loop below
    // sees no end of file and would wait forever.
    close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    // The pipe is emptied before waitpid. In the other order a report larger than the pipe holds
    // would block the child in write while the parent waits for it to exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash in the reader ends the child by a signal or with a nonzero status and is caught here
    // instead of taking the test program down. The shortest well-formed report is "0 0 ", four
    // bytes, which the parsing below relies on.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.size() < 4) {
        ADD_FAILURE() << "the reading child died (status " << status << ")";
        return outcome;
    }
    outcome.read = report[0] == '1';
    // The search starts at 2 to pass over the space after the flag. In "0 1234 test: x" it finds
    // index 6, so the growth is the 4 characters from index 2 and the text starts at index 7.
    const size_t space = report.find(' ', 2);
    outcome.growthKb = std::stol(report.substr(2, space - 2));
    outcome.text = report.substr(space + 1);
    return outcome;
}

// Returns the error so that the caller can compare the whole text. A file that is read after all
// is recorded here as a failure, and the caller's test goes on.
std::string Refusal(const Bytes &file)
{
    Image image;
    std::string error;
    EXPECT_FALSE(morvelta::ReadImage("test", file.data(), file.size(), image, error));
    return error;
}

// ---- The committed hostile files ----

TEST(HostileFiles, EachIsRefusedInOneLineAtLittleMemory)
{
    // What each refusal must say; every file in the folder is listed here.
    const std::pair<const char *, const char *> expected[] = {
        {"bmp-alphabitfields-header52.bmp", "test: truncated bit fields"},
        {"gif-screen-16000.gif", "test: truncated GIF data: 35 bytes cannot hold 16000 x 16000 pixels"},
        {"tiff-16384-deflate-strip.tif", "test: bad TIFF data: Not enough data at scanline 6"},
        {"tiff-16384-tile.tif", "test: bad TIFF data: Not enough data for scanline 0"},
        {"tiff-strip-past-the-end.tif", "test: bad TIFF data: Read error on strip 0"},
        {"tiff-palette-no-colormap.tif", "test: TIFF palette image without a colour map"},
        {"tiff-palette-short-colormap.tif",
         "test: TIFF palette image whose colour map of 48 values is not the 768 that 8-bit indices need"},
        {"jpeg-bad-component-id.jpg", "test: bad JPEG header: Invalid component ID 255 in SOS"},
        {"jpeg-bad-huffman-table.jpg", "test: bad JPEG header: Bogus Huffman table definition"},
        {"jpeg-cut-eoi.jpg", "test: Corrupt JPEG data: premature end of data segment; --lenient reads it anyway"},
        {"jpeg-cut.jpg", "test: Corrupt JPEG data: premature end of data segment; --lenient reads it anyway"},
        {"jpeg-cut-middle.jpg",
         "test: Corrupt JPEG data: 32 extraneous bytes before marker 0xd9; --lenient reads it anyway"},
        {"jpeg-sof9.jpg", "test: Corrupt JPEG data: 404 extraneous bytes before marker 0xd9; --lenient reads it anyway"},
        {"jpeg-progressive-cut.jpg", "test: truncated JPEG data"},
        {"jpeg-progressive-sof-16384.jpg", "test: Corrupt JPEG data: premature end of data segment"},
        {"jpeg-sof-16384.jpg", "test: Corrupt JPEG data: premature end of data segment"},
        {"png-16384-small.png", "test: truncated PNG data"},
        {"png-apng-canvas-16384.png", "test: truncated PNG data: 152 bytes cannot hold 16384 x 16384 pixels"},
        {"png-apng-frame-outside.png", "test: APNG frame of 1 x 1 at 4, 0 outside the canvas"},
        {"png-itxt-2g.png", "test: truncated PNG data"},
        {"png-adler32.png", "test: damaged PNG data: IDAT: incorrect data check; --lenient reads it anyway"},
        {"png-palette-index.png", "test: pixel index 5 outside the palette of 2 entries"},
        {"png-splt-2g.png", "test: truncated PNG data"},
        {"png-text-2g.png", "test: truncated PNG data"},
        {"png-ztxt-2g.png", "test: truncated PNG data"},
        {"pnm-16000-truncated.ppm", "test: truncated pixel data"},
        {"webp-lossless-alpha-16384.webp", "test: bad or truncated WebP data"},
        {"webp-lossy-16383.webp", "test: bad or truncated WebP data"},
    };
    size_t files = 0;
    for (const std::string &name : ListDir(TestData("hostile"))) {
        if (name.find('.') == std::string::npos || name.rfind(".md") == name.size() - 3 ||
            name.rfind(".cpp") == name.size() - 4 || name.rfind(".sh") == name.size() - 3)
            continue;
        files++;
        SCOPED_TRACE(name);
        const char *reason = nullptr;
        for (const auto &[file, text] : expected)
            if (name == file)
                reason = text;
        ASSERT_NE(reason, nullptr) << "no expected refusal listed";
        const Bytes file = ReadFile(TestData("hostile/" + name));
        ASSERT_FALSE(file.empty());
        const Outcome outcome = ReadInChild(file);
        EXPECT_FALSE(outcome.read);
        EXPECT_EQ(outcome.text.rfind(reason, 0), 0u) << outcome.text;
        EXPECT_EQ(outcome.text.find('\n'), std::string::npos) << outcome.text;
        // Each of them once cost hundreds of megabytes or more; now a few
        // (under AddressSanitizer, whose shadow of a picture's reserved but
        // untouched room is an eighth of it, about a hundred). Valgrind
        // keeps its own record of every reserved byte, so there the memory
        // says nothing about the reader; scripts/ci-hostile.sh measures the
        // release build too.
        if (!RunningOnValgrind()) {
            EXPECT_LT(outcome.growthKb, 256 * 1024) << outcome.text;
        }
    }
    EXPECT_EQ(files, sizeof expected / sizeof expected[0]);
}

// ---- Memory: asked for before anything of the picture's size ----

void PutLe(Bytes &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// An animated WebP of a canvas of side x side around two 1 x 1 lossless
// frames: a few hundred bytes that a decoder of whole canvases would spend
// side * side * 8 bytes on before the first frame is there.
Bytes AnimatedWebpCanvas(uint32_t side)
{
    const uint8_t pixel[4] = {10, 20, 30, 255};
    uint8_t *encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(pixel, 1, 1, 4, &encoded);
    EXPECT_GT(size, 20u);
    const Bytes vp8l(encoded + 12, encoded + size);   // the VP8L chunk
    WebPFree(encoded);
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    PutLe(body, 10, 4);
    body.insert(body.end(), {0x12, 0, 0, 0});   // animation and alpha
    PutLe(body, side - 1, 3);
    PutLe(body, side - 1, 3);
    body.insert(body.end(), {'A', 'N', 'I', 'M'});
    PutLe(body, 6, 4);
    PutLe(body, 0xFFFFFFFF, 4);
    PutLe(body, 0, 2);
    for (int frame = 0; frame < 2; frame++) {
        body.insert(body.end(), {'A', 'N', 'M', 'F'});
        PutLe(body, uint32_t(16 + vp8l.size()), 4);
        for (int field = 0; field < 4; field++)
            PutLe(body, 0, 3);
        PutLe(body, 100, 3);
        body.push_back(0);
        body.insert(body.end(), vp8l.begin(), vp8l.end());
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    PutLe(file, uint32_t(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Files that are valid, or at least not refused for their size, whose
// pictures a budget refuses: the reservation comes before the reader
// allocates anything that large, so the refusal costs little memory.
TEST(HostileFiles, ABudgetRefusesBeforeThePictureIsAllocated)
{
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"animated WebP of a 16000 x 16000 canvas", AnimatedWebpCanvas(16000)},
    };
    ReadOptions options;
    options.intoDib = true;
    options.reserve = [](uint64_t width, uint64_t height, std::string &why) {
        if (width * height * 9 <= (uint64_t(100) << 20))
            return true;
        why = "over the budget";
        return false;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = ReadInChild(c.file, options);
        EXPECT_FALSE(outcome.read);
        EXPECT_EQ(outcome.text, "test: over the budget");
        if (!RunningOnValgrind()) {
            EXPECT_LT(outcome.growthKb, 64 * 1024) << outcome.text;
        }
    }
}

// The program refuses it in one line under --max-memory, and reads it
// without.
TEST(HostileProgram, MaxMemoryRefusesAnAnimatedWebpCanvasInOneLine)
{
    ScratchDir dir;
    WriteFile(dir / "canvas.webp", AnimatedWebpCanvas(4000));
    RunResult r = RunProgram("--max-memory 50M canvas.webp", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("canvas.webp: needs about "), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"canvas.webp"});
    r = RunProgram("-q canvas.webp", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- JPEG: damage made here, judged by what kind of damage it is ----

Bytes EncodeJpeg(const Picture &p, bool progressive)
{
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 TurboJPEG allocates the output itself, which is why it is
    // copied into a Bytes and then released with tjFree. The pitch of 0 means tightly packed rows.
    EXPECT_EQ(tjCompress2(encoder, p.rgb.data(), int(p.width), 0, int(p.height), TJPF_RGB, &jpeg, &size,
                          TJSAMP_420, 85, progressive ? TJFLAG_PROGRESSIVE : 0), 0);
    tjDestroy(encoder);
    Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    return file;
}

Bytes DecodeJpegReference(const Bytes &file, const Picture &p)
{
    // The buffer is sized from the source picture and not from the file's header, so the file must
    // have exactly the dimensions of p.
    Bytes rgb(p.rgb.size());
    tjhandle decoder = tjInitDecompress();
    // This is the yardstick for the reader's pixels, compared byte for byte. The cast is there
    // because the function may be declared with a pointer to non-const data.
    EXPECT_EQ(tjDecompress2(decoder, const_cast<uint8_t *>(file.data()), (unsigned long)file.size(), rgb.data(),
                            int(p.width), 0, int(p.height), TJPF_RGB, 0), 0);
    tjDestroy(decoder);
    return rgb;
}

size_t FindMarker(const Bytes &jpeg, uint8_t code)
{
    // The search begins after the two bytes of the start-of-image marker and goes byte by byte,
    // not by segment lengths. It returns the index of the 0xFF of the first match, and callers add
    // fixed offsets to reach a field. When nothing matches, the test is marked failed and 0 comes
    // back.
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    ADD_FAILURE() << "no marker " << int(code);
    return 0;
}

// An APPn segment holding id (with its terminating zero when asked) and body.
Bytes Segment(uint8_t marker, const std::string &id, const Bytes &body)
{
    // Four bytes go in front of the content: two for the marker and two for the length. A
    // terminating zero of the id has to be inside the string, so callers build it with an explicit
    // length.
    Bytes s(4 + id.size() + body.size());
    s[0] = 0xFF;
    s[1] = marker;
    std::memcpy(&s[4], id.data(), id.size());
    std::copy(body.begin(), body.end(), s.begin() + long(4 + id.size()));
    // The length field counts itself but not the marker, high byte first. An id of 6 bytes with a
    // body of 10 makes a segment of 20 and a length of 18, stored as 0x00 0x12. The field has 16
    // bits, so it can state at most 65535.
    const size_t length = s.size() - 2;
    s[2] = uint8_t(length >> 8);
    s[3] = uint8_t(length);
    return s;
}

// Builds ten damaged files from one baseline and one progressive encoding, then reads each twice.
// The strict read must refuse all of them. The lenient one must accept those whose image data is
// damaged and still refuse those with a broken component id or Huffman table.
TEST(ReadJpeg, DamagedImageDataIsRefusedUnlessLenient)
{
    const Picture p = TestPicture(40, 32);
    const Bytes good = EncodeJpeg(p, false), progressive = EncodeJpeg(p, true);
    Bytes cut(good.begin(), good.begin() + long(good.size() * 2 / 3));
    Bytes cutEoi = cut;
    // 0xFF 0xD9 is the end-of-image marker. With it the file ends properly again, so the loss has
    // to be noticed from the image data and not from the missing marker.
    cutEoi.insert(cutEoi.end(), {0xFF, 0xD9});
    // Cut inside the entropy data of a later scan, so that the scans before
    // it are whole.
    size_t lastScan = 0;
    // Each start-of-scan marker found replaces the one before, which leaves the position of the
    // last scan.
    for (size_t i = 2; i + 1 < progressive.size(); i++)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA)
            lastScan = i;
    ASSERT_GT(lastScan, progressive.size() / 2);
    // The cut falls halfway between the last scan's marker and the end of the file. With the
    // marker at 700 of 900 bytes it would be at 800.
    Bytes cutProgressive(progressive.begin(), progressive.begin() + long(lastScan + progressive.size()) / 2);
    // Cut right before the last scan: every scan read is whole, and no
    // decoder warns of the one missing.
    Bytes scanMissing(progressive.begin(), progressive.begin() + long(lastScan));
    // A restart-free scan whose bytes are replaced by a marker-free run of
    // bits that no Huffman table decodes.
    Bytes scrambled = good;
    // For three components the scan header takes 14 bytes from its marker on, so an offset of 20
    // leaves the header and the first six bytes of image data intact. The loop stops two bytes
    // early to keep the end-of-image marker, and as 0xFE is not 0xFF the filling cannot form a
    // marker.
    for (size_t i = FindMarker(good, 0xDA) + 20; i + 2 < scrambled.size(); i++)
        scrambled[i] = 0xFE;
    Bytes component = good;
    // After the two marker bytes, two of length and one with the component count comes the first
    // component's id, at offset 5.
    component[FindMarker(component, 0xDA) + 5] = 255;
    Bytes table = good;
    // The 16 bytes from offset 5 of a Huffman table segment say how many codes there are of each
    // length from 1 to 16 bits. Setting all to 255 announces 4080 codes, far more than the 256 a
    // table can hold. The marker itself stays untouched, so the repeated search finds the same
    // place.
    for (int i = 0; i < 16; i++)
        table[FindMarker(table, 0xC4) + 5 + i] = 255;
    // The same faults in the tables of a later scan of a progressive file.
    size_t lastSos = 0, lastDht = 0;
    // One pass finds both the last scan header and the last Huffman table, since each keeps its
    // old value until a later marker turns up.
    for (size_t i = 2; i + 1 < progressive.size(); i++) {
        lastSos = progressive[i] == 0xFF && progressive[i + 1] == 0xDA ? i : lastSos;
        lastDht = progressive[i] == 0xFF && progressive[i + 1] == 0xC4 ? i : lastDht;
    }
    // The table to be damaged must come after the first scan. The fault is then met when decoding
    // has begun, and the expected text says "bad JPEG data" where the faults in front of the first
    // scan give "bad JPEG header".
    ASSERT_GT(lastDht, FindMarker(progressive, 0xDA));
    Bytes laterComponent = progressive;
    laterComponent[lastSos + 5] = 255;
    Bytes laterTable = progressive;
    for (int i = 0; i < 16; i++)
        laterTable[lastDht + 5 + i] = 255;
    Bytes tall = good;
    // In the baseline frame header the height follows the marker, the length and the precision
    // byte, so its two bytes are at offsets 5 and 6, high byte first.
    const size_t sof = FindMarker(tall, 0xC0);
    tall[sof + 5] = 0x40;   // 16384 rows over the data of 32
    tall[sof + 6] = 0x00;

    struct Case {
        const char *name;
        // A reference, so the table copies no file. The byte vectors it is bound to are locals
        // declared above and outlive the loop.
        const Bytes &file;
        const char *refusal;
        bool lenientReads;   // damaged image data, not a broken structure
    } cases[] = {
        {"cut", cut, "test: Corrupt JPEG data: premature end of data segment", true},
        {"cut with an end marker", cutEoi, "test: Corrupt JPEG data: premature end of data segment", true},
        {"progressive cut", cutProgressive, "test: Corrupt JPEG data: premature end of data segment", true},
        {"progressive, last scan missing", scanMissing,
         "test: truncated JPEG data: the file ends before its last scan; --lenient reads it anyway", true},
        {"scrambled entropy data", scrambled, "test: Corrupt JPEG data", true},
        {"SOF taller than the data", tall, "test: Corrupt JPEG data: premature end of data segment", true},
        {"component id 255", component, "test: bad JPEG header: Invalid component ID 255 in SOS", false},
        {"bogus Huffman table", table, "test: bad JPEG header: Bogus Huffman table definition", false},
        {"later scan, component id 255", laterComponent, "test: bad JPEG data: Invalid component ID 255 in SOS", false},
        {"later scan, bogus Huffman table", laterTable, "test: bad JPEG data: Bogus Huffman table definition", false},
    };
    ReadOptions lenient;
    lenient.lenient = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string error;
        ASSERT_FALSE(morvelta::ReadImage("test", c.file.data(), c.file.size(), image, error));
        EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // This has to be checked before the lenient read, which reuses the same image. A refused
        // file must not leave part of a picture behind.
        EXPECT_TRUE(image.rgb.empty());
        const bool read = morvelta::ReadImage("test", c.file.data(), c.file.size(), image, error, lenient);
        EXPECT_EQ(read, c.lenientReads) << error;
        if (read) {
            EXPECT_EQ(image.rgb.size(), size_t(image.width) * image.height * 3);
            // An ASSERT, because the next check looks at the first note and must not do so in an
            // empty list.
            ASSERT_FALSE(image.notes.empty());
            EXPECT_NE(image.notes[0].find("damaged JPEG data read anyway (--lenient)"), std::string::npos)
                << image.notes[0];
        }
    }
}

void CountRows(void *context, uint32_t rows, uint32_t height)
{
    // The context pointer carries a pair through the plain function pointer: first counts the
    // calls, second holds the height if the latest call reported all rows and 0 otherwise. One
    // call a row for 13 rows ends as 13 and 13, while calls for several rows at once would leave
    // first smaller.
    auto *seen = static_cast<std::pair<uint32_t, uint32_t> *>(context);
    seen->first++;
    seen->second = rows == height ? rows : 0;
}

TEST(ReadJpeg, MarkerTroubleIsANoteAndSavedMarkersAreKept)
{
    const Picture p = TestPicture(21, 13);
    const Bytes good = EncodeJpeg(p, false);
    const Bytes reference = DecodeJpegReference(good, p);
    // The smallest useful EXIF body: a big-endian TIFF header whose first directory is at offset
    // 8, and there a directory of zero entries.
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    // The step of 13 goes through all 256 byte values before it repeats, so a lost, doubled or
    // shifted byte shows in the comparison. The bytes form no real profile, and the test expects
    // them handed on unchanged.
    Bytes icc(300);
    for (size_t i = 0; i < icc.size(); i++)
        icc[i] = uint8_t(i * 13);

    // EXIF and ICC segments after the JFIF one, 300 dots per inch in it,
    // and three stray bytes before the next marker.
    Bytes file(good.begin(), good.begin() + 2);
    // The JFIF segment is 18 bytes long, two of marker and 16 counted by its length, right after
    // the start-of-image marker. The check below makes sure the encoder did write it there before
    // its fields are changed.
    Bytes jfif(good.begin() + 2, good.begin() + 20);
    ASSERT_EQ(std::memcmp(&jfif[4], "JFIF", 4), 0);
    // Offset 11 is the density unit, where 1 stands for dots per inch. The two densities follow,
    // high byte first: 0x012C is 300.
    jfif[11] = 1;
    jfif[12] = 0x01, jfif[13] = 0x2C;
    jfif[14] = 0x01, jfif[15] = 0x2C;
    file.insert(file.end(), jfif.begin(), jfif.end());
    const Bytes app1 = Segment(0xE1, std::string("Exif\0\0", 6), exif);
    // An ICC profile may be spread over several segments, so each begins with its number and the
    // total. This one is number 1 of 1, and the two bytes must not show up in the profile that is
    // read.
    Bytes iccBody = {1, 1};
    iccBody.insert(iccBody.end(), icc.begin(), icc.end());
    const Bytes app2 = Segment(0xE2, std::string("ICC_PROFILE\0", 12), iccBody);
    file.insert(file.end(), app1.begin(), app1.end());
    file.insert(file.end(), app2.begin(), app2.end());
    // The stray bytes stand directly before the rest of the good file, which goes on with a
    // quantization table. That is the marker 0xdb named in the expected note.
    file.insert(file.end(), {0x00, 0x11, 0x22});
    file.insert(file.end(), good.begin() + 20, good.end());

    ReadOptions options;
    std::pair<uint32_t, uint32_t> seen = {0, 0};
    options.onRows = CountRows;
    options.onRowsContext = &seen;
    Image image;
    std::string error;
    ASSERT_TRUE(morvelta::ReadImage("test", file.data(), file.size(), image, error, options)) << error;
    EXPECT_EQ(image.rgb, reference);
    EXPECT_EQ(image.exif, exif);
    EXPECT_EQ(image.icc, icc);
    EXPECT_EQ(image.density.unit, 1);
    EXPECT_EQ(image.density.x, 300);
    EXPECT_EQ(image.density.y, 300);
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_EQ(image.notes[0], "JPEG marker warning: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb");
    EXPECT_EQ(seen.first, 13u);
    EXPECT_EQ(seen.second, 13u);

    // Only the end-of-image marker missing: every pixel is there.
    const Bytes noEnd(good.begin(), good.end() - 2);
    ASSERT_TRUE(morvelta::ReadImage("test", noEnd.data(), noEnd.size(), image, error)) << error;
    EXPECT_EQ(image.rgb, reference);
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_EQ(image.notes[0], "the JPEG file has no end-of-image marker");
}

// ---- PNG: palettes and animations, written chunk by chunk here ----

Bytes Ihdr(uint32_t width, uint32_t height, int depth, int colorType, int interlace = 0)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    // After depth and colour type come the compression and filter methods, for which PNG defines
    // just the value 0, and then the interlace method, where 1 is Adam7.
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, uint8_t(interlace)});
    PutPngChunk(png, "IHDR", ihdr);
    return png;
}

Bytes Zlib(const Bytes &raw)
{
    // compressBound gives the worst case for this input. compress2 then puts the real length into
    // size, and the buffer is cut down to that.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

TEST(ReadPng, PaletteIndicesBeyondThePaletteAreRefused)
{
    // Rows of packed indices behind filter byte 0.
    struct Case {
        const char *name;
        int depth;
        int interlace;
        // Indices are packed from the high bits down. For the 2-bit case 0x1C is 00 01 11 00: the
        // pixels 0, 1 and 3, then two bits of padding.
        Bytes rows;
        const char *refusal;   // null: read
    } cases[] = {
        {"8-bit, last entry", 8, 0, {0, 0, 1, 2, 0, 2, 1, 0}, nullptr},
        {"8-bit, one past", 8, 0, {0, 0, 1, 2, 0, 2, 3, 0}, "test: pixel index 3 outside the palette of 3 entries"},
        {"8-bit, 255", 8, 0, {0, 255, 1, 2, 0, 2, 1, 0}, "test: pixel index 255 outside the palette of 3 entries"},
        {"2-bit", 2, 0, {0, 0x1C, 0, 0x00}, "test: pixel index 3 outside the palette of 3 entries"},
        // The Adam7 passes of 3 x 2 pixels: (0,0), (2,0), (1,0), then row 1.
        {"8-bit interlaced", 8, 1, {0, 0, 0, 7, 0, 1, 0, 2, 1, 0}, "test: pixel index 7 outside the palette of 3 entries"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes png = Ihdr(3, 2, c.depth, 3, c.interlace);
        // Nine bytes make three entries, so 0 to 2 are the valid indices at any depth. The
        // accepted case uses them in the order 0, 1, 2 and then 2, 1, 0.
        PutPngChunk(png, "PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90});
        PutPngChunk(png, "IDAT", Zlib(c.rows));
        PutPngChunk(png, "IEND", {});
        Image image;
        std::string error;
        const bool read = morvelta::ReadImage("test", png.data(), png.size(), image, error);
        if (!c.refusal) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(image.rgb, (Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 70, 80, 90, 40, 50, 60, 10, 20, 30}));
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.refusal);
        }
    }
}

TEST(ReadPng, DamagedImageDataIsRefusedByItsChunkCrcOrItsAdler32)
{
    // 2 x 2 RGB, filter 0 on both rows.
    const Bytes rows = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto file = [&](const Bytes &idat, bool keepCrc) {
        Bytes png = Ihdr(2, 2, 8, 2);
        const size_t at = png.size();
        PutPngChunk(png, "IDAT", idat);
        if (keepCrc) {
            // The CRC of the good data, behind the changed data.
            Bytes good;
            PutPngChunk(good, "IDAT", Zlib(rows));
            std::copy(good.end() - 4, good.end(), png.begin() + long(at + 8 + idat.size()));
        }
        PutPngChunk(png, "IEND", {});
        return png;
    };
    Bytes flipped = Zlib(rows);
    flipped[3] ^= 0x10;                      // inside the deflate data
    Bytes wrongSum = Zlib(rows);
    wrongSum[wrongSum.size() - 1] ^= 0x01;   // the Adler-32 at its end
    struct Case {
        const char *name;
        Bytes png;
        const char *refusal;   // null: read as the pixels
    } cases[] = {
        {"good", file(Zlib(rows), false), nullptr},
        // zlib's sum at the end of the data comes before the chunk's CRC.
        {"a deflate byte changed, its chunk's CRC not", file(flipped, true),
         "test: damaged PNG data: IDAT: incorrect data check; --lenient reads it anyway"},
        {"the Adler-32 changed, its chunk's CRC made anew", file(wrongSum, false),
         "test: damaged PNG data: IDAT: incorrect data check; --lenient reads it anyway"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string error;
        const bool read = morvelta::ReadImage("test", c.png.data(), c.png.size(), image, error);
        if (!c.refusal) {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(image.rgb, pixels);
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.refusal);
        }
    }
    // Leniently, a wrong Adler-32 alone is read, with a note.
    ReadOptions lenient;
    lenient.lenient = true;
    Image image;
    std::string error;
    ASSERT_TRUE(morvelta::ReadImage("test", cases[2].png.data(), cases[2].png.size(), image, error, lenient)) << error;
    EXPECT_EQ(image.rgb, pixels);
    EXPECT_EQ(image.notes, std::vector<std::string>{"damaged PNG data read anyway (--lenient): IDAT: incorrect data check"});
    // libpng's warnings about the data are notes: bytes after the end of the
    // stream, and a stream that holds a row more than the picture.
    Bytes extra = Zlib(rows);
    extra.insert(extra.end(), {1, 2, 3});
    Bytes longer = rows;
    longer.insert(longer.end(), {0, 1, 1, 1, 1, 1, 1});
    const std::pair<Bytes, const char *> warned[] = {
        {file(extra, false), "PNG warning: IDAT: Extra compressed data"},
        {file(Zlib(longer), false), "PNG warning: IDAT: Too much image data"},
    };
    for (const auto &[png, note] : warned) {
        SCOPED_TRACE(note);
        ASSERT_TRUE(morvelta::ReadImage("test", png.data(), png.size(), image, error)) << error;
        EXPECT_EQ(image.rgb, pixels);
        EXPECT_EQ(image.notes, std::vector<std::string>{note});
    }
    // The changed deflate byte is still caught by the chunk's CRC.
    EXPECT_FALSE(morvelta::ReadImage("test", cases[1].png.data(), cases[1].png.size(), image, error, lenient));
    EXPECT_EQ(error, "test: IDAT: CRC error");
}

// A 2 x 2 RGB APNG of 3 frames. The still image is its first frame when
// frameFirst, else the first frame is the fdAT data after it: a frame of
// frameWidth x frameHeight at (x, y).
Bytes Apng(bool frameFirst, uint32_t frameWidth = 2, uint32_t frameHeight = 2, uint32_t x = 0, uint32_t y = 0)
{
    Bytes png = Ihdr(2, 2, 8, 2);
    Bytes actl;
    PutBe32(actl, 3);   // frames
    PutBe32(actl, 0);   // plays
    PutPngChunk(png, "acTL", actl);
    // A frame control chunk is 26 bytes: five 32-bit numbers, then a delay of 1/1 second as two
    // 16-bit numbers, and zeros for the disposal and blending methods, which mean leaving the
    // canvas as it is and overwriting.
    auto fctl = [](uint32_t sequence, uint32_t w, uint32_t h, uint32_t fx, uint32_t fy) {
        Bytes c;
        for (uint32_t v : {sequence, w, h, fx, fy})
            PutBe32(c, v);
        c.insert(c.end(), {0, 1, 0, 1, 0, 0});
        return c;
    };
    // A frame control chunk ahead of IDAT makes the still image the animation's first frame.
    // Without one the still image is no part of the animation, and the first frame comes from the
    // fdAT data.
    if (frameFirst)
        PutPngChunk(png, "fcTL", fctl(0, 2, 2, 0, 0));
    PutPngChunk(png, "IDAT", Zlib({0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12}));
    PutPngChunk(png, "fcTL", fctl(1, frameWidth, frameHeight, x, y));
    Bytes raw;
    // Each row starts with filter byte 0. For a 2 x 2 frame the samples are 90 to 95 and then 96
    // to 101, and for 1 x 1 they are 90, 91 and 92, all different from the still image's 1 to 12.
    for (uint32_t row = 0; row < frameHeight; row++) {
        raw.push_back(0);
        for (uint32_t i = 0; i < frameWidth * 3; i++)
            raw.push_back(uint8_t(90 + row * 6 + i));
    }
    const Bytes z = Zlib(raw);
    // The frame's data in two fdAT chunks, each behind its sequence number.
    for (size_t part = 0; part < 2; part++) {
        Bytes fdat;
        // Frame control and frame data chunks share one numbering, so these two take 2 and 3
        // between the control chunks 1 and 4. The compressed stream is split in the middle and
        // must be joined, without these numbers, before it can be inflated.
        PutBe32(fdat, uint32_t(2 + part));
        fdat.insert(fdat.end(), z.begin() + long(part * z.size() / 2), z.begin() + long((part + 1) * z.size() / 2));
        PutPngChunk(png, "fdAT", fdat);
    }
    PutPngChunk(png, "fcTL", fctl(4, 2, 2, 0, 0));
    Bytes last;
    PutBe32(last, 5);
    const Bytes other = Zlib({0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1});
    last.insert(last.end(), other.begin(), other.end());
    PutPngChunk(png, "fdAT", last);
    PutPngChunk(png, "IEND", {});
    return png;
}

TEST(ReadPng, AnAnimationIsReadAsItsFirstFrameWithANote)
{
    const struct {
        const char *name;
        Bytes file;
        Bytes rgb;
        size_t notes;
    } cases[] = {
        {"still image first", Apng(true), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1},
        {"frames after the still image", Apng(false), {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101}, 1},
        // The canvas is transparent where the frame does not cover it.
        {"a smaller frame", Apng(false, 1, 1, 1, 1), {255, 255, 255, 255, 255, 255, 255, 255, 255, 90, 91, 92}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string error;
        ASSERT_TRUE(morvelta::ReadImage("test", c.file.data(), c.file.size(), image, error)) << error;
        EXPECT_EQ(image.rgb, c.rgb);
        ASSERT_EQ(image.notes.size(), c.notes);
        EXPECT_EQ(image.notes[0], "animated PNG: only the first of 3 frames is read");
        // Even a copy short of a single byte must be refused, although the first frame may be
        // whole by then. Length 0 covers the empty input.
        for (size_t length = 0; length < c.file.size(); length++)
            ASSERT_FALSE(morvelta::ReadImage("test", c.file.data(), length, image, error)) << length;
    }
    // A frame outside the canvas.
    const Bytes outside = Apng(false, 2, 2, 1, 0);
    EXPECT_EQ(Refusal(outside), "test: APNG frame of 2 x 2 at 1, 0 outside the canvas");
}

// ---- WebP: an animation made with libwebpmux ----

TEST(ReadWebp, AnAnimationIsReadAsItsFirstFrameWithANote)
{
    const Picture first = TestPicture(12, 9, 3), second = TestPicture(12, 9, 4);
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(12, 9, &options);
    ASSERT_NE(encoder, nullptr);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    int timestamp = 0;
    for (const Picture *p : {&first, &second}) {
        WebPPicture picture;
        ASSERT_TRUE(WebPPictureInit(&picture));
        picture.use_argb = 1;
        picture.width = 12;
        picture.height = 9;
        ASSERT_TRUE(WebPPictureImportRGB(&picture, p->rgb.data(), 12 * 3));
        ASSERT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    ASSERT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    WebPAnimEncoderDelete(encoder);
    const Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);

    Image image;
    std::string error;
    ASSERT_TRUE(morvelta::ReadImage("test", file.data(), file.size(), image, error)) << error;
    EXPECT_STREQ(image.format ? image.format->name : "", "WebP");
    EXPECT_EQ(image.rgb, first.rgb);
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_EQ(image.notes[0], "animated WebP: only the first of 2 frames is read");
    // Cut anywhere, even right after a whole first frame: refused.
    for (size_t length = 0; length < file.size(); length++)
        ASSERT_FALSE(morvelta::ReadImage("test", file.data(), length, image, error)) << length;
}

// ---- BMP: bit fields in and after headers of every size ----

// A 2 x 1 32-bit BMP with the given header size and compression: masks
// holds what the header's mask fields carry (as many as fit), after what
// follows the header.
Bytes BitFieldsBmp(uint32_t headerSize, uint32_t compression, const std::vector<uint32_t> &inHeader,
                   const std::vector<uint32_t> &after = {}, bool pixels = true)
{
    Bytes b(14 + headerSize, 0);
    // Writes little-endian, as BMP wants it. It reaches b by reference, so it still works after
    // the vector has grown, but the four bytes must already exist.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(14, headerSize);
    put32(18, 2);
    put32(22, 1);
    b[26] = 1;
    b[28] = 32;
    put32(30, compression);
    // The mask fields start 40 bytes into the header. The header size must leave room for them: 52
    // holds three masks and 56 holds four.
    for (size_t i = 0; i < inHeader.size(); i++)
        put32(14 + 40 + 4 * i, inHeader[i]);
    for (uint32_t mask : after) {
        b.resize(b.size() + 4);
        put32(b.size() - 4, mask);
    }
    // The offset of the pixel data can be set only now that the masks behind the header are in
    // place. A 40-byte header with three masks gives 14 + 40 + 12 = 66.
    put32(10, uint32_t(b.size()));
    if (pixels)
        b.insert(b.end(), {0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0xFF});
    return b;
}

TEST(ReadBmp, BitFieldsAreReadOnlyWhereTheFileHasThem)
{
    const uint32_t r = 0xFF0000, g = 0xFF00, bl = 0xFF, a = 0xFF000000;
    // Pixel 0 is 0x80332211 (alpha 0x80), pixel 1 0xFF665544; on black.
    const Bytes withAlpha = {0x1A, 0x11, 0x09, 0x66, 0x55, 0x44};
    // Without an alpha mask the top byte of a pixel is ignored, so pixel 0 keeps its full colour
    // although that byte is 0x80.
    const Bytes without = {0x33, 0x22, 0x11, 0x66, 0x55, 0x44};
    struct Case {
        const char *name;
        Bytes file;
        const char *refusal;
        const Bytes *rgb;
    } cases[] = {
        {"40, bit fields after", BitFieldsBmp(40, 3, {}, {r, g, bl}), nullptr, &without},
        {"40, alpha bit fields after", BitFieldsBmp(40, 6, {}, {r, g, bl, a}), nullptr, &withAlpha},
        {"52, bit fields inside", BitFieldsBmp(52, 3, {r, g, bl}), nullptr, &without},
        {"52, alpha mask after", BitFieldsBmp(52, 6, {r, g, bl}, {a}), nullptr, &withAlpha},
        {"52, alpha mask missing", BitFieldsBmp(52, 6, {r, g, bl}, {}, false), "test: truncated bit fields", nullptr},
        {"56, alpha inside", BitFieldsBmp(56, 6, {r, g, bl, a}), nullptr, &withAlpha},
        {"108, alpha inside", BitFieldsBmp(108, 3, {r, g, bl, a}), nullptr, &withAlpha},
        {"40, masks cut", BitFieldsBmp(40, 6, {}, {r, g}, false), "test: truncated bit fields", nullptr},
    };
    // On black, blending comes down to colour times alpha over 255. For the red of pixel 0 that is
    // 51 * 128 / 255 = 25.6, rounded to 26 or 0x1A, and pixel 1 with alpha 255 keeps its colour.
    ReadOptions black;
    black.background[0] = black.background[1] = black.background[2] = 0;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file size field, and for a cut file an exactly sized copy.
        const uint32_t size = uint32_t(c.file.size());
        // The size field is at offset 2, little-endian. BitFieldsBmp leaves it zero, so it is
        // filled in here, which is why the loop takes the cases by non-const reference.
        for (int i = 0; i < 4; i++)
            c.file[2 + i] = uint8_t(size >> (8 * i));
        Image image;
        std::string error;
        const bool read = morvelta::ReadImage("test", c.file.data(), c.file.size(), image, error, black);
        if (c.refusal) {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.refusal);
        } else {
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(image.rgb, *c.rgb);
        }
    }
}


// ---- The program: a refusal is one line and exit 1; --lenient reads ----

TEST(HostileProgram, DamagedJpegIsRefusedInOneLineOrReadWithLenient)
{
    ScratchDir dir;
    const Picture p = TestPicture(30, 20);
    Bytes cut = EncodeJpeg(p, false);
    cut.resize((FindMarker(cut, 0xDA) + cut.size()) / 2);   // inside the image data
    cut.insert(cut.end(), {0xFF, 0xD9});
    WriteFile(dir / "cut.jpg", cut);

    RunResult r = RunProgram("cut.jpg", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvelta: cut.jpg: Corrupt JPEG data: premature end of data segment; --lenient reads it anyway\n");
    // The input is still the sole file in the directory, so the refused run left neither an output
    // nor a temporary file.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"cut.jpg"});

    r = RunProgram("--lenient -v cut.jpg", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("morvelta: cut.jpg: damaged JPEG data read anyway (--lenient): "
                         "Corrupt JPEG data: premature end of data segment"), std::string::npos) << r.err;
    Indexed out;
    std::string why;
    // No output was named, so the program made the name from the input's and its usual suffix.
    // Decoding the file shows that the lenient run wrote a complete PNG of the full size.
    ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "cut-256.png"), out, why)) << why;
    EXPECT_EQ(out.width, 30u);
    EXPECT_EQ(out.height, 20u);
    EXPECT_EQ(ReadFile(dir / "cut.jpg"), cut);
}


TEST(ReadJpeg, EveryCutCopyIsRefusedWithOrWithoutAnEndMarker)
{
    const Picture p = TestPicture(48, 40, 9);
    for (bool progressive : {false, true}) {
        const Bytes file = EncodeJpeg(p, progressive);
        const size_t scan = FindMarker(file, 0xDA);
        // The cuts run from the first scan's marker to three bytes before the end, so at least one
        // byte of image data is missing. Two bytes before the end just the end marker would be
        // gone, which is read with a note, and adding the marker again would restore the whole
        // file.
        for (size_t length = scan; length + 2 < file.size(); length++) {
            for (bool endMarker : {false, true}) {
                Bytes cut(file.begin(), file.begin() + long(length));
                if (endMarker)
                    cut.insert(cut.end(), {0xFF, 0xD9});
                Image image;
                std::string error;
                ASSERT_FALSE(morvelta::ReadImage("cut", cut.data(), cut.size(), image, error))
                    << (progressive ? "progressive" : "baseline") << " cut to " << length << " of " << file.size()
                    << (endMarker ? " with an end marker" : "");
                ASSERT_EQ(error.find('\n'), std::string::npos);
            }
        }
    }
}


// The rewrite to a row at a time keeps what whole-picture decoding gave:
// for CMYK (as photo editors store it, inverted), R = C * K / 255 rounded,
// from TurboJPEG's own CMYK decode; progressive files alike.
TEST(ReadJpeg, CmykAndProgressiveEqualTurboJpegsDecode)
{
    const Picture p = TestPicture(27, 19, 5);
    Bytes cmyk(size_t(p.width) * p.height * 4);
    // Spreads three samples over four: the bytes 0, 1, 2 and 3 of the first pixel come from rgb 0,
    // 0, 1 and 2. The fourth, K, has one bit flipped so that it differs from its source.
    for (size_t i = 0; i < cmyk.size(); i++)
        cmyk[i] = uint8_t(p.rgb[i * 3 / 4] ^ (i % 4 == 3 ? 0x40 : 0));
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(encoder, cmyk.data(), int(p.width), 0, int(p.height), TJPF_CMYK, &jpeg, &size,
                          TJSAMP_444, 90, 0), 0);
    tjDestroy(encoder);
    const Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    Bytes decoded(cmyk.size());
    tjhandle decoder = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(decoder, const_cast<uint8_t *>(file.data()), (unsigned long)file.size(), decoded.data(),
                            int(p.width), 0, int(p.height), TJPF_CMYK, 0), 0);
    tjDestroy(decoder);
    Bytes expected(p.rgb.size());
    // Adding 127 before the division rounds to the nearest value. For C = 100 and K = 130 the
    // product is 13000, or 50.98 times 255, and (13000 + 127) / 255 gives 51 where plain division
    // would give 50.
    for (size_t i = 0; i < expected.size() / 3; i++)
        for (int c = 0; c < 3; c++)
            expected[i * 3 + c] = uint8_t((decoded[i * 4 + c] * decoded[i * 4 + 3] + 127) / 255);
    Image image;
    std::string error;
    ASSERT_TRUE(morvelta::ReadImage("test", file.data(), file.size(), image, error)) << error;
    EXPECT_EQ(image.rgb, expected);

    const Bytes progressive = EncodeJpeg(p, true);
    ASSERT_TRUE(morvelta::ReadImage("test", progressive.data(), progressive.size(), image, error)) << error;
    EXPECT_EQ(image.rgb, DecodeJpegReference(progressive, p));
    // An undamaged progressive file must read without a remark, so the check for a missing last
    // scan must not fire on a complete one.
    EXPECT_TRUE(image.notes.empty());
}

}  // namespace
