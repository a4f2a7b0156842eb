// Fuzz target for the library. The input gives a packed 24-bit DIB header
// (every field, so every shape of header a host may pass), the pixels, the
// palette and dither codes, and a work record laid out the way a host lays
// one out. The DIB is placed in a block exactly as large as its header says
// it is, so that any read past it is caught by the address sanitizer.
//
// Input layout (missing bytes read as 0):
//   int16 paletteMethod, int16 ditherMethod, uint8 flags,
//   40 header bytes,
//   then the bytes after the header, repeated as far as needed, make the
//   colour table and pixels of the DIB; the same bytes also give the host's
//   record: uint16 node count (mod 1024), per node uint16 cell, uint16
//   count, uint8 index (used when flags bit 2 is set), then 768 palette
//   bytes (used when flags & 3 is 2).
// flags: bits 0-1 the host's palette (1 _LOADDEFAULTPAL, 2 from the input,
// else _M_BOX), bit 2 preset cell indices, bit 3 a progress callback.
//
// Every run checks, and aborts on a violation:
//   - a header the library refuses gives null from QUANTIZEDIB and _DITHER,
//     with no progress text and nothing added to the record;
//   - an accepted header gives a result whose header, colour table, padding
//     and pixel bytes follow the rules (the pixels are checked against a
//     mapping worked out here from the result's own colour table);
//   - the progress texts are exactly those the rules give, in order;
//   - the same call gives the same bytes with and without a callback, and
//     again on a second call; the input is never written;
//   - _M_BOX, _LOADDEFAULTPAL and _DITHER on the host's record keep to what
//     they may change.
#include <morvelta.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_record.h"

// The oracle's own loops over local tables: neither coverage nor sanitizer
// checks there tell anything about the library.
#if defined(__clang__)
#define ORACLE __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define ORACLE
#endif

namespace {

[[noreturn]] void Violation(const char *what, int line)
{
    std::fprintf(stderr, "fuzz_quantize: invariant violated at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Violation(#c, __LINE__))

// Sizes are kept small so that runs stay fast: an accepted header whose image
// has more than this many pixels is folded.
constexpr int64_t MAX_PIXELS = 16384;
// Images one pixel wide (or empty) may be taller. After a header of any size
// but 40 the colour table is counted from offset 10, the high half of
// biHeight, so a table there needs 65536 rows or more: heights from 0x10000
// give bit count 1, a table of 2 entries of 3 bytes. (Bit counts 4 and 8
// need 0x40000 and 0x80000 rows, which would slow every run down too much
// for a table rule that is the same.)
constexpr int64_t MAX_NARROW_ROWS = 0x10040;
constexpr int CELLS = 32768;

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint16_t U16() { uint16_t lo = U8(); return uint16_t(lo | U8() << 8); }
};

uint32_t GetU32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void PutU32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// What the rules make of a header: whether it is accepted, and the geometry.
struct Shape {
    bool accepted = false;
    int32_t width = 0, height = 0;
    int64_t rows = 0;
    int64_t inStride = 0, outStride = 0;
    size_t pixelOffset = 0;  // where row 0 starts
    size_t blockBytes = 0;   // the whole packed DIB
};

bool Accepted(const uint8_t *h)
{
    const int64_t width = int32_t(GetU32(h + 4));
    const int64_t height = int32_t(GetU32(h + 8));
    const int64_t rows = height < 0 ? -height : height;
    if (GetU16(h + 14) != 24 || GetU32(h) < 40 || width < 0 || width * 24 + 31 > INT32_MAX)
        return false;
    return uint64_t(rows) * uint64_t(((width * 8 + 31) / 32) * 4) <= UINT32_MAX;
}

// Folds an accepted header with too many pixels to a small one of the same
// kind (same sign of height, same biSize and bit count); a fold never makes
// an image too large.
void Fold(uint8_t *h)
{
    if (!Accepted(h))
        return;
    int64_t width = int32_t(GetU32(h + 4));
    int64_t height = int32_t(GetU32(h + 8));
    int64_t rows = height < 0 ? -height : height;
    if (width <= 1 ? rows <= MAX_NARROW_ROWS : width * rows <= MAX_PIXELS)
        return;
    if (width <= 1) {
        rows %= MAX_NARROW_ROWS;
    } else {
        width %= 128;
        rows %= 128;
    }
    height = height < 0 ? -rows : rows;
    PutU32(h + 4, uint32_t(int32_t(width)));
    PutU32(h + 8, uint32_t(int32_t(height)));
}

Shape ShapeOf(const uint8_t *h)
{
    Shape s;
    s.accepted = Accepted(h);
    // A refused header is passed in a block of its first 16 bytes: the size,
    // width, height and bit count are all the library may look at.
    s.blockBytes = 16;
    if (!s.accepted)
        return s;
    s.width = int32_t(GetU32(h + 4));
    s.height = int32_t(GetU32(h + 8));
    s.rows = s.height < 0 ? -int64_t(s.height) : s.height;
    s.inStride = ((int64_t(s.width) * 24 + 31) / 32) * 4;
    s.outStride = ((int64_t(s.width) * 8 + 31) / 32) * 4;
    // The colour table: biClrUsed (cut to 16 bits) after a 40-byte header when
    // it is not 0, else as the bit count says (at offset 14 after a 40-byte
    // header, at offset 10 after any other); 4 bytes an entry after a 40-byte
    // header, 3 after any other; the byte count cut to 16 bits.
    const uint32_t biSize = GetU32(h);
    const bool info = biSize == 40;
    uint32_t entries = 0;
    if (info && GetU32(h + 32) != 0) {
        entries = uint16_t(GetU32(h + 32));
    } else {
        switch (info ? GetU16(h + 14) : GetU16(h + 10)) {
        case 1: entries = 2; break;
        case 4: entries = 16; break;
        case 8: entries = 256; break;
        default: break;
        }
    }
    const uint16_t tableBytes = uint16_t(entries * (info ? 4 : 3));
    s.pixelOffset = size_t(uint16_t(biSize)) + tableBytes;
    const size_t end = s.pixelOffset + size_t(s.rows * s.inStride);
    s.blockBytes = end > 16 ? end : 16;
    return s;
}

// The progress texts a call must send, in order, checked as they come (the
// callback carries no context, hence one record per thread): rows texts of
// "Finding all colors, N%", then "Building new palette...", then "splitting
// box 9" .. "splitting box 255", then rows texts of "Building new Image, N%"
// and "Building new Image, 100%", each part only when asked for.
struct ExpectedTexts {
    int64_t histogramRows = 0;
    bool palette = false;
    bool splits = false;
    int64_t imageRows = -1;  // -1: no image texts
    int64_t seen = 0;

    int64_t Total() const
    {
        return histogramRows + (palette ? 1 : 0) + (splits ? 247 : 0) + (imageRows >= 0 ? imageRows + 1 : 0);
    }
};
thread_local ExpectedTexts expectedTexts;

// Text k of the expected sequence, formatted into buffer; false past its end.
bool ExpectedText(int64_t k, char *buffer, size_t size)
{
    auto percent = [&](const char *prefix, int64_t row, int64_t rows) {
        const int16_t p = int16_t(int32_t(double(row) / double(rows) * 100.0));
        std::snprintf(buffer, size, "%s%d%%", prefix, p);
        return true;
    };
    const ExpectedTexts &e = expectedTexts;
    if (k < e.histogramRows)
        return percent("Finding all colors, ", k, e.histogramRows);
    k -= e.histogramRows;
    if (e.palette && k-- == 0) {
        std::snprintf(buffer, size, "Building new palette...");
        return true;
    }
    if (e.splits) {
        if (k < 247) {
            std::snprintf(buffer, size, "splitting box %d", int(k + 9));
            return true;
        }
        k -= 247;
    }
    if (e.imageRows >= 0) {
        if (k < e.imageRows)
            return percent("Building new Image, ", k, e.imageRows);
        if (k == e.imageRows) {
            std::snprintf(buffer, size, "Building new Image, 100%%");
            return true;
        }
    }
    return false;
}

void MORVELTA_CALL Collect(const char *text)
{
    char want[80];
    CHECK(std::strlen(text) < 80);
    CHECK(ExpectedText(expectedTexts.seen, want, sizeof want));
    CHECK(std::strcmp(text, want) == 0);
    ++expectedTexts.seen;
}

void Expect(int64_t histogramRows, bool palette, bool splits, int64_t imageRows)
{
    expectedTexts = ExpectedTexts();
    expectedTexts.histogramRows = histogramRows;
    expectedTexts.palette = palette;
    expectedTexts.splits = splits;
    expectedTexts.imageRows = imageRows;
}

void ExpectNoTexts() { Expect(0, false, false, -1); }

void CheckAllTextsSent() { CHECK(expectedTexts.seen == expectedTexts.Total()); }

int16_t Clamp(int v) { return int16_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The working colour of the pixel at column col of row y after dithering.
void Dithered(int16_t method, const Shape &s, int64_t y, int32_t col, int16_t *r, int16_t *g, int16_t *b)
{
    static const int16_t matrix[16] = {-7, 1, -5, 3, 5, -3, 7, -1, -4, 4, -6, 2, 8, 0, 6, -2};
    const int32_t x = s.width - 1 - col;
    if (method == DITHER_JITTER) {
        _JITTER(x, int32_t(y), r, g, b);
    } else if (method == DITHER_ORDERED) {
        const int m = 2 * matrix[(x & 3) * 4 + (y & 3)];
        *r = Clamp(*r + m);
        *g = Clamp(*g + m);
        *b = Clamp(*b + m);
    }
}

struct Palette {
    int16_t r[256], g[256], b[256];
};

// The entry at the smallest squared distance, the lowest index on a tie.
ORACLE int16_t Nearest(const Palette &pal, int r, int g, int b)
{
    int best = 0, bestDistance = 3 * 65536;
    for (int i = 0; i < 256; ++i) {
        const int dr = pal.r[i] - r, dg = pal.g[i] - g, db = pal.b[i] - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return int16_t(best);
}

// Checks the result of an accepted input: header, colour table (which must
// hold pal), zero padding, and every index: the first working colour met in a
// cell decides the index of the whole cell (index[] holds the answers known
// before the call and receives the new ones).
NO_COVERAGE void CheckResult(const uint8_t *out, const uint8_t *dib, const Shape &s, int16_t dither,
                 const Palette &pal, std::vector<int16_t> &index)
{
    CHECK(GetU32(out) == 40);
    CHECK(int32_t(GetU32(out + 4)) == s.width);
    CHECK(int32_t(GetU32(out + 8)) == s.height);
    CHECK(GetU16(out + 12) == 1);
    CHECK(GetU16(out + 14) == 8);
    CHECK(GetU32(out + 16) == 0);
    CHECK(GetU32(out + 20) == uint32_t(s.rows * s.outStride));
    CHECK(GetU32(out + 24) == 0 && GetU32(out + 28) == 0);
    CHECK(GetU32(out + 32) == 256 && GetU32(out + 36) == 256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t *e = out + 40 + 4 * i;
        CHECK(e[0] == uint8_t(pal.b[i]) && e[1] == uint8_t(pal.g[i]) && e[2] == uint8_t(pal.r[i]));
        CHECK(e[3] == 0);
    }
    const uint8_t *pixels = dib + s.pixelOffset;
    for (int64_t y = 0; y < s.rows; ++y) {
        const uint8_t *p = pixels + y * s.inStride;
        const uint8_t *q = out + 1064 + y * s.outStride;
        for (int32_t col = 0; col < s.width; ++col, p += 3) {
            int16_t b = p[0], g = p[1], r = p[2];
            Dithered(dither, s, y, col, &r, &g, &b);
            CHECK(r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255);
            const int cell = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
            if (index[cell] == -1)
                index[cell] = Nearest(pal, r, g, b);
            CHECK(q[col] == uint8_t(index[cell]));
        }
        for (int64_t i = s.width; i < s.outStride; ++i)
            CHECK(q[i] == 0);
    }
}

void Release(void *out)
{
    CHECK(GlobalHandle(out) != nullptr);
    GlobalUnlock(GlobalHandle(out));
    CHECK(GlobalFree(GlobalHandle(out)) == nullptr);
}

std::vector<uint8_t> Bytes(const void *out, const Shape &s)
{
    const uint8_t *p = static_cast<const uint8_t *>(out);
    return std::vector<uint8_t>(p, p + 1064 + s.rows * s.outStride);
}

Palette DefaultPalette()
{
    QuantWork *w = static_cast<QuantWork *>(std::malloc(sizeof(QuantWork)));
    _LOADDEFAULTPAL(w);
    Palette p;
    std::memcpy(p.r, w->red, sizeof p.r);
    std::memcpy(p.g, w->green, sizeof p.g);
    std::memcpy(p.b, w->blue, sizeof p.b);
    std::free(w);
    return p;
}

Palette PaletteOfResult(const uint8_t *out)
{
    Palette p;
    for (int i = 0; i < 256; ++i) {
        p.b[i] = out[40 + 4 * i];
        p.g[i] = out[41 + 4 * i];
        p.r[i] = out[42 + 4 * i];
    }
    return p;
}

const int16_t CORNERS[8][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                               {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};

void CheckQuantize(const uint8_t *dib, const Shape &s, int16_t palMethod, int16_t dither)
{
    const std::vector<uint8_t> input(dib, dib + s.blockBytes);
    void *plain = QUANTIZEDIB(dib, palMethod, dither, nullptr);
    if (s.accepted)
        Expect(palMethod == PAL_DEFAULT ? 0 : s.rows, true,
               palMethod != PAL_DEFAULT && palMethod != PAL_POPULARITY, s.rows);
    else
        ExpectNoTexts();
    void *reported = QUANTIZEDIB(dib, palMethod, dither, Collect);
    CheckAllTextsSent();
    CHECK(std::memcmp(input.data(), dib, s.blockBytes) == 0);
    if (!s.accepted) {
        CHECK(plain == nullptr && reported == nullptr);
        return;
    }
    CHECK(plain != nullptr && reported != nullptr);
    const std::vector<uint8_t> bytes = Bytes(plain, s);
    CHECK(Bytes(reported, s) == bytes);
    Release(reported);

    const uint8_t *out = bytes.data();
    const Palette pal = PaletteOfResult(out);
    if (palMethod == PAL_DEFAULT) {
        const Palette def = DefaultPalette();
        CHECK(std::memcmp(&pal, &def, sizeof pal) == 0);
    } else {
        for (int i = 0; i < 8; ++i)
            CHECK(pal.r[i] == CORNERS[i][0] && pal.g[i] == CORNERS[i][1] && pal.b[i] == CORNERS[i][2]);
    }
    std::vector<int16_t> index(CELLS, -1);
    CheckResult(out, dib, s, dither, pal, index);

    void *again = QUANTIZEDIB(dib, palMethod, dither, nullptr);
    CHECK(again != nullptr && Bytes(again, s) == bytes);
    Release(again);
    Release(plain);
}

struct NodeState {
    bool present;
    int16_t index;
    int32_t count;
};

ORACLE std::vector<NodeState> Nodes(const QuantWork *w)
{
    std::vector<NodeState> v(CELLS);
    for (int i = 0; i < CELLS; ++i) {
        const ColorNode *n = w->histogram[i];
        v[i] = n ? NodeState{true, n->index, n->count} : NodeState{false, 0, 0};
    }
    return v;
}

ORACLE bool SameNode(const NodeState &a, const NodeState &b)
{
    return a.present == b.present && (!a.present || (a.index == b.index && a.count == b.count));
}

ORACLE bool SameNodes(const std::vector<NodeState> &a, const std::vector<NodeState> &b)
{
    for (int i = 0; i < CELLS; ++i)
        if (!SameNode(a[i], b[i]))
            return false;
    return true;
}

ORACLE std::vector<int16_t> KnownIndices(const std::vector<NodeState> &nodes)
{
    std::vector<int16_t> index(CELLS);
    for (int i = 0; i < CELLS; ++i)
        index[i] = nodes[i].present ? nodes[i].index : int16_t(-1);
    return index;
}

// The nodes as they must be after a mapping that found these answers: every
// answered cell has a node (of count 0 where there was none) with its answer.
ORACLE std::vector<NodeState> WithAnswers(std::vector<NodeState> nodes, const std::vector<int16_t> &index)
{
    for (int i = 0; i < CELLS; ++i) {
        if (index[i] != -1)
            nodes[i] = NodeState{true, index[i], nodes[i].present ? nodes[i].count : 0};
    }
    return nodes;
}

int16_t Scale5To8(int v) { return int16_t(v * 255 / 31); }

void CheckMedianCut(HostRecord &host, bool report)
{
    QuantWork *w = host.work;
    const std::vector<NodeState> before = Nodes(w);
    Expect(0, false, true, -1);
    w->progress = report ? Collect : nullptr;
    _M_BOX(w);
    if (report)
        CheckAllTextsSent();
    const std::vector<NodeState> after = Nodes(w);
    std::vector<NodeState> expected = before;
    for (const auto &c : CORNERS) {
        NodeState &n = expected[(c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3)];
        n = NodeState{true, n.present ? n.index : int16_t(-1), 0};
    }
    CHECK(SameNodes(expected, after));
    for (int i = 0; i < 8; ++i)
        CHECK(w->red[i] == CORNERS[i][0] && w->green[i] == CORNERS[i][1] && w->blue[i] == CORNERS[i][2]);
    bool onScale[256] = {};
    for (int v = 0; v < 32; ++v)
        onScale[Scale5To8(v)] = true;
    for (int i = 0; i < 256; ++i) {
        for (int16_t v : {w->red[i], w->green[i], w->blue[i]})
            CHECK(v >= 0 && v <= 255 && onScale[v]);
    }
}

// _LOADDEFAULTPAL writes the three palette arrays and nothing else, and the
// palette does not depend on what the record held.
void CheckDefaultPalette(HostRecord &host)
{
    QuantWork *w = host.work;
    std::vector<uint8_t> before(sizeof(QuantWork));
    std::memcpy(before.data(), w, sizeof(QuantWork));
    const std::vector<NodeState> nodes = Nodes(w);
    _LOADDEFAULTPAL(w);
    const size_t from = offsetof(QuantWork, red), to = offsetof(QuantWork, boxes);
    const uint8_t *now = reinterpret_cast<const uint8_t *>(w);
    CHECK(std::memcmp(before.data(), now, from) == 0);
    CHECK(std::memcmp(before.data() + to, now + to, sizeof(QuantWork) - to) == 0);
    CHECK(SameNodes(nodes, Nodes(w)));
    const Palette def = DefaultPalette();
    CHECK(std::memcmp(w->red, def.r, sizeof def.r) == 0);
    CHECK(std::memcmp(w->green, def.g, sizeof def.g) == 0);
    CHECK(std::memcmp(w->blue, def.b, sizeof def.b) == 0);
    for (int i = 0; i < 256; ++i)
        CHECK(def.r[i] >= 0 && def.r[i] <= 255 && def.g[i] >= 0 && def.g[i] <= 255 &&
              def.b[i] >= 0 && def.b[i] <= 255);
}

struct HostNode {
    int cell;
    uint16_t count;
    uint8_t index;
};

void CheckStages(const uint8_t *dib, const Shape &s, int16_t dither, uint8_t flags,
                 const std::vector<HostNode> &hostNodes, const uint8_t *hostPalette)
{
    HostRecord host(uint8_t(0xA5 ^ flags));
    QuantWork *w = host.work;
    const bool presetIndex = flags & 4, report = flags & 8;
    for (const HostNode &h : hostNodes) {
        ColorNode *node = host.Node(h.cell);
        node->count = h.count;
        node->index = presetIndex ? int16_t(h.index) : int16_t(-1);
    }
    switch (flags & 3) {
    case 1: CheckDefaultPalette(host); break;
    case 2:
        for (int i = 0; i < 256; ++i) {
            w->red[i] = hostPalette[3 * i];
            w->green[i] = hostPalette[3 * i + 1];
            w->blue[i] = hostPalette[3 * i + 2];
        }
        break;
    default: CheckMedianCut(host, report); break;
    }

    Palette pal;
    std::memcpy(pal.r, w->red, sizeof pal.r);
    std::memcpy(pal.g, w->green, sizeof pal.g);
    std::memcpy(pal.b, w->blue, sizeof pal.b);
    const std::vector<NodeState> before = Nodes(w);
    const std::vector<uint8_t> input(dib, dib + s.blockBytes);
    w->progress = report ? Collect : nullptr;
    if (s.accepted)
        Expect(0, false, false, s.rows);
    else
        ExpectNoTexts();
    void *out = _DITHER(dib, dither, w);
    if (report)
        CheckAllTextsSent();
    CHECK(std::memcmp(input.data(), dib, s.blockBytes) == 0);
    CHECK(std::memcmp(pal.r, w->red, sizeof pal.r) == 0 && std::memcmp(pal.g, w->green, sizeof pal.g) == 0 &&
          std::memcmp(pal.b, w->blue, sizeof pal.b) == 0);
    const std::vector<NodeState> after = Nodes(w);
    if (!s.accepted) {
        CHECK(out == nullptr);
        CHECK(SameNodes(before, after));
        return;
    }
    CHECK(out != nullptr);
    std::vector<int16_t> index = KnownIndices(before);
    CheckResult(static_cast<const uint8_t *>(out), dib, s, dither, pal, index);
    // The record now caches each visited cell's answer (in a node of count 0
    // where the host made none); nothing else changed.
    CHECK(SameNodes(WithAnswers(before, index), after));
    // A second call on the same record reuses the answers: the same bytes.
    const std::vector<uint8_t> bytes = Bytes(out, s);
    w->progress = nullptr;
    void *again = _DITHER(dib, dither, w);
    CHECK(again != nullptr && Bytes(again, s) == bytes);
    CHECK(SameNodes(after, Nodes(w)));
    Release(again);
    Release(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    const int16_t palMethod = int16_t(in.U16());
    const int16_t dither = int16_t(in.U16());
    const uint8_t flags = in.U8();
    uint8_t header[40];
    for (uint8_t &b : header)
        b = in.U8();
    Fold(header);
    const Shape s = ShapeOf(header);

    // The pixels (and any colour table) are the bytes after the header,
    // repeated.
    std::vector<uint8_t> block(s.blockBytes);
    std::memcpy(block.data(), header, block.size() < 40 ? block.size() : 40);
    const size_t restFrom = in.pos;
    for (size_t i = 40, k = restFrom; i < block.size(); ++i, ++k) {
        if (k >= size)
            k = restFrom;
        block[i] = k < size ? data[k] : 0;
    }
    // An exactly sized heap copy, so that every read past it is caught.
    uint8_t *dib = static_cast<uint8_t *>(std::malloc(block.size()));
    std::memcpy(dib, block.data(), block.size());

    CheckQuantize(dib, s, palMethod, dither);

    std::vector<HostNode> hostNodes(in.U16() % 1024u);
    for (HostNode &h : hostNodes) {
        h.cell = in.U16() & 0x7FFF;
        h.count = in.U16();
        h.index = in.U8();
    }
    uint8_t hostPalette[768];
    for (uint8_t &b : hostPalette)
        b = in.U8();
    CheckStages(dib, s, dither, flags, hostNodes, hostPalette);

    ExpectNoTexts();
    CHECK(QUANTIZEDIB(nullptr, palMethod, dither, Collect) == nullptr);
    std::free(dib);
    return 0;
}
