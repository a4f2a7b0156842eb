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
//   - an accepted header gives exactly the output the model of the rules in
//     tests/common gives: the palette by median cut or the default palette
//     worked out from the rules (a popularity palette is only checked for its
//     corners), every pixel index mapped from the result's own colour table;
//   - the progress texts are exactly those the rules give, in order;
//   - the same call gives the same bytes with and without a callback, and
//     again on a second call; the input is never written;
//   - _M_BOX gives the model's palette and boxes for the host's counts;
//     _LOADDEFAULTPAL the default palette; and they and _DITHER on the
//     host's record keep to what they may change.
#include <morvelta.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "host_record.h"
#include "model.h"

// The checks' own loops over the record's table: coverage there tells the
// fuzzer nothing about the library.
#if defined(__clang__)
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NO_COVERAGE
#endif

namespace {

using mt::DibShape;
using mt::HostRecord;
using mt::Palette;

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
constexpr int CELLS = HostRecord::kCells;

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint16_t U16() { uint16_t lo = U8(); return uint16_t(lo | U8() << 8); }
};

// Folds an accepted header with too many pixels to a small one of the same
// kind (same sign of height, same biSize and bit count); a fold never makes
// an image too large.
void Fold(uint8_t *h)
{
    if (!mt::ShapeOf(h).accepted)
        return;
    int64_t width = int32_t(mt::Get32(h + 4));
    int64_t height = int32_t(mt::Get32(h + 8));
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
    mt::Put32(h + 4, uint32_t(int32_t(width)));
    mt::Put32(h + 8, uint32_t(int32_t(height)));
}

// The block the DIB is passed in: exactly as large as its header makes it. A
// refused header is passed in a block of its first 16 bytes: the size,
// width, height and bit count are all the library may look at.
size_t BlockBytes(const DibShape &s) { return s.accepted && s.dibBytes > 16 ? s.dibBytes : 16; }

// The progress texts a call must send, checked as they come (the callback
// carries no context, hence one record per thread).
struct SentTexts {
    mt::TextPlan plan;
    int64_t seen = 0;
};
thread_local SentTexts sentTexts;

void MORVELTA_CALL Collect(const char *text)
{
    CHECK(sentTexts.seen < sentTexts.plan.Count());
    CHECK(mt::PlannedText(sentTexts.plan, sentTexts.seen) == text);
    ++sentTexts.seen;
}

void Expect(const mt::TextPlan &plan) { sentTexts = SentTexts{plan, 0}; }

void ExpectNoTexts() { Expect(mt::TextPlan()); }

void CheckAllTextsSent() { CHECK(sentTexts.seen == sentTexts.plan.Count()); }

// Checks the result of an accepted input against the model: the whole 8-bit
// DIB for palette pal, with cellIndex holding the answers known before the
// call (and receiving the new ones).
void CheckResult(const uint8_t *out, const mt::Image &image, int16_t dither, const Palette &pal,
                 std::vector<int> &cellIndex)
{
    const std::vector<uint8_t> expected =
        mt::ExpectedDib8(image.width, image.height, pal, mt::ReferenceMap(image, pal, dither, &cellIndex));
    CHECK(std::memcmp(out, expected.data(), expected.size()) == 0);
}

void Release(void *out)
{
    CHECK(GlobalHandle(out) != nullptr);
    GlobalUnlock(GlobalHandle(out));
    CHECK(GlobalFree(GlobalHandle(out)) == nullptr);
}

std::vector<uint8_t> Bytes(const void *out, const DibShape &s)
{
    const uint8_t *p = static_cast<const uint8_t *>(out);
    return std::vector<uint8_t>(p, p + 1064 + s.rows * s.outStride);
}

Palette PaletteOfResult(const uint8_t *out)
{
    Palette p;
    for (int i = 0; i < 256; ++i)
        p[i] = {out[42 + 4 * i], out[41 + 4 * i], out[40 + 4 * i]};
    return p;
}

Palette PaletteOfRecord(const QuantWork *w)
{
    Palette p;
    for (int i = 0; i < 256; ++i)
        p[i] = {w->red[i], w->green[i], w->blue[i]};
    return p;
}

bool IsMedianCut(int16_t palMethod) { return palMethod != PAL_DEFAULT && palMethod != PAL_POPULARITY; }

void CheckQuantize(const uint8_t *dib, const DibShape &s, int16_t palMethod, int16_t dither)
{
    const std::vector<uint8_t> input(dib, dib + BlockBytes(s));
    void *plain = QUANTIZEDIB(dib, palMethod, dither, nullptr);
    if (s.accepted)
        Expect(mt::QuantizeTextPlan(palMethod, s.rows));
    else
        ExpectNoTexts();
    void *reported = QUANTIZEDIB(dib, palMethod, dither, Collect);
    CheckAllTextsSent();
    CHECK(std::memcmp(input.data(), dib, input.size()) == 0);
    if (!s.accepted) {
        CHECK(plain == nullptr && reported == nullptr);
        return;
    }
    CHECK(plain != nullptr && reported != nullptr);
    const std::vector<uint8_t> bytes = Bytes(plain, s);
    CHECK(Bytes(reported, s) == bytes);
    Release(reported);

    const mt::Image image = mt::ImageOfDib(dib, s);
    const Palette pal = PaletteOfResult(bytes.data());
    if (palMethod == PAL_DEFAULT) {
        CHECK(pal == mt::ReferenceDefaultPalette());
    } else if (IsMedianCut(palMethod)) {
        CHECK(pal == mt::ReferenceMedianCut(mt::CountsOf(image)));
    } else {
        for (int i = 0; i < 8; ++i)
            CHECK(pal[size_t(i)] == mt::kCorners[i]);
    }
    std::vector<int> cellIndex(CELLS, -1);
    CheckResult(bytes.data(), image, dither, pal, cellIndex);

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

NO_COVERAGE std::vector<NodeState> Nodes(const QuantWork *w)
{
    std::vector<NodeState> v(CELLS);
    for (int i = 0; i < CELLS; ++i) {
        const ColorNode *n = w->histogram[i];
        v[i] = n ? NodeState{true, n->index, n->count} : NodeState{false, 0, 0};
    }
    return v;
}

NO_COVERAGE bool SameNode(const NodeState &a, const NodeState &b)
{
    return a.present == b.present && (!a.present || (a.index == b.index && a.count == b.count));
}

NO_COVERAGE bool SameNodes(const std::vector<NodeState> &a, const std::vector<NodeState> &b)
{
    for (int i = 0; i < CELLS; ++i)
        if (!SameNode(a[i], b[i]))
            return false;
    return true;
}

NO_COVERAGE std::vector<int> KnownIndices(const std::vector<NodeState> &nodes)
{
    std::vector<int> index(CELLS);
    for (int i = 0; i < CELLS; ++i)
        index[i] = nodes[i].present ? nodes[i].index : -1;
    return index;
}

NO_COVERAGE std::vector<uint32_t> CountsOfNodes(const std::vector<NodeState> &nodes)
{
    std::vector<uint32_t> counts(CELLS);
    for (int i = 0; i < CELLS; ++i)
        counts[i] = nodes[i].present ? uint32_t(nodes[i].count) : 0;
    return counts;
}

// The nodes as they must be after a mapping that found these answers: every
// answered cell has a node (of count 0 where there was none) with its answer.
NO_COVERAGE std::vector<NodeState> WithAnswers(std::vector<NodeState> nodes, const std::vector<int> &index)
{
    for (int i = 0; i < CELLS; ++i) {
        if (index[i] != -1)
            nodes[i] = NodeState{true, int16_t(index[i]), nodes[i].present ? nodes[i].count : 0};
    }
    return nodes;
}

bool SameBox(const ColorBox &a, const ColorBox &b)
{
    return a.rmin == b.rmin && a.rmax == b.rmax && a.gmin == b.gmin && a.gmax == b.gmax && a.bmin == b.bmin &&
           a.bmax == b.bmax && a.rmean == b.rmean && a.gmean == b.gmean && a.bmean == b.bmean &&
           a.count == b.count;
}

// _M_BOX gives the model's palette and boxes (8 and up) for the host's
// counts, gives each corner without a node a node of count 0 and sets every
// corner's count to 0, and changes no other node.
void CheckMedianCut(HostRecord &host, bool report)
{
    QuantWork *w = host.work;
    const std::vector<NodeState> before = Nodes(w);
    mt::TextPlan splits;
    splits.splits = true;
    Expect(splits);
    w->progress = report ? Collect : nullptr;
    _M_BOX(w);
    if (report)
        CheckAllTextsSent();
    std::vector<NodeState> expected = before;
    for (const mt::Rgb &c : mt::kCornerCells) {
        NodeState &n = expected[size_t(mt::Cell(c.r, c.g, c.b))];
        n = NodeState{true, n.present ? n.index : int16_t(-1), 0};
    }
    CHECK(SameNodes(expected, Nodes(w)));
    std::vector<ColorBox> boxes;
    CHECK(PaletteOfRecord(w) == mt::ReferenceMedianCut(CountsOfNodes(before), &boxes));
    for (int i = 8; i < 256; ++i)
        CHECK(SameBox(w->boxes[i], boxes[size_t(i)]));
}

// _LOADDEFAULTPAL writes the default palette into the three palette arrays
// and nothing else.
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
    CHECK(PaletteOfRecord(w) == mt::ReferenceDefaultPalette());
}

struct HostNode {
    int cell;
    uint16_t count;
    uint8_t index;
};

void CheckStages(const uint8_t *dib, const DibShape &s, int16_t dither, uint8_t flags,
                 const std::vector<HostNode> &hostNodes, const uint8_t *hostPalette)
{
    HostRecord host(uint8_t(0xA5 ^ flags));
    QuantWork *w = host.work;
    const bool presetIndex = flags & 4, report = flags & 8;
    for (const HostNode &h : hostNodes) {
        ColorNode *node = host.MakeNode(h.cell);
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

    const Palette pal = PaletteOfRecord(w);
    const std::vector<NodeState> before = Nodes(w);
    const std::vector<uint8_t> input(dib, dib + BlockBytes(s));
    w->progress = report ? Collect : nullptr;
    mt::TextPlan image;
    if (s.accepted)
        image.imageRows = s.rows;
    Expect(image);
    void *out = _DITHER(dib, dither, w);
    if (report)
        CheckAllTextsSent();
    CHECK(std::memcmp(input.data(), dib, input.size()) == 0);
    CHECK(PaletteOfRecord(w) == pal);
    const std::vector<NodeState> after = Nodes(w);
    if (!s.accepted) {
        CHECK(out == nullptr);
        CHECK(SameNodes(before, after));
        return;
    }
    CHECK(out != nullptr);
    std::vector<int> index = KnownIndices(before);
    CheckResult(static_cast<const uint8_t *>(out), mt::ImageOfDib(dib, s), dither, pal, index);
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
    const DibShape s = mt::ShapeOf(header);

    // The pixels (and any colour table) are the bytes after the header,
    // repeated.
    std::vector<uint8_t> block(BlockBytes(s));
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
