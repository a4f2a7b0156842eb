// Packed-DIB layout rules, row strides, the squares table, the record layout
// and the public header seen from C.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "dib.h"
#include "testing/test_hooks.h"
#include "support.h"
#include "work.h"

// Checks how packed-DIB headers are read, how rows are padded, and how the work record is
// allocated, released and laid out. Header cases run from one table through a single parameterised
// test, which writes raw fields at fixed offsets and compares the helpers' answers with the row's
// expected values. The record tests set the allocation hooks before they allocate, then use the
// live block counts to show that nothing is left behind. HeaderCLayout supplies sizes and offsets
// by number, and these must equal what this C++ file computes for the same structures.
extern "C" size_t HeaderCLayout(int what);

namespace {

// One header and its expected results. Both bit counts are kept because biSize decides which one
// is read; giving them different values shows that the right offset was used.
struct HeaderCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    uint32_t biSize;
    uint16_t bitCountAt14;  // biBitCount
    uint16_t bitCountAt10;  // bcBitCount of a core header
    uint32_t clrUsed;       // at offset 32
    uint16_t colors;
    uint16_t tableBytes;
    size_t pixelOffset;
};

// In each row pixelOffset is the low 16 bits of biSize plus tableBytes: 40 + 1024 = 1064 for
// info8, 12 + 768 = 780 for core8. In infoUsed65536 the count is 0 and not the 256 of an 8-bit
// image, so a nonzero biClrUsed replaces the default even when its low 16 bits are zero.
const HeaderCase kHeaderCases[] = {
    {"info24", 40, 24, 0, 0, 0, 0, 40},
    {"info24Used256", 40, 24, 0, 256, 256, 1024, 1064},
    {"info8", 40, 8, 0, 0, 256, 1024, 1064},
    {"info4", 40, 4, 0, 0, 16, 64, 104},
    {"info1", 40, 1, 0, 0, 2, 8, 48},
    {"info2", 40, 2, 0, 0, 0, 0, 40},
    {"info16", 40, 16, 0, 0, 0, 0, 40},
    {"info32", 40, 32, 0, 0, 0, 0, 40},
    {"info8Used3", 40, 8, 0, 3, 3, 12, 52},
    // biClrUsed cut to 16 bits.
    {"infoUsedHigh", 40, 24, 0, 0x10005, 5, 20, 60},
    {"core8", 12, 0, 8, 0, 256, 768, 780},
    {"core4", 12, 0, 4, 0, 16, 48, 60},
    {"core1", 12, 0, 1, 0, 2, 6, 18},
    {"core24", 12, 0, 24, 0, 0, 0, 12},
    // Any size but 40 follows the core rules: offset 10, 3 bytes an entry,
    // biClrUsed ignored.
    {"v4With8At10", 108, 24, 8, 256, 256, 768, 876},
    {"v4With24At10", 108, 8, 24, 256, 0, 0, 108},
    {"v5With4At10", 124, 24, 4, 0, 16, 48, 172},
    // The pixel data starts after the low 16 bits of biSize.
    {"sizeLow16", 0x10028, 24, 8, 0, 256, 768, 808},
    {"infoUsed65536", 40, 8, 0, 0x10000, 0, 0, 40},
    // The table's bytes cut to 16 bits: 16385 * 4 = 65540.
    {"tableBytesLow16", 40, 24, 0, 16385, 16385, 4, 44},
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class DibHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DibHeader, ColorTableAndPixelData)
{
    const HeaderCase &c = GetParam();
    std::vector<uint8_t> header(200, 0);
    mt::Put32(&header[0], c.biSize);
    mt::Put16(&header[10], c.bitCountAt10);
    mt::Put16(&header[14], c.bitCountAt14);
    // A 12-byte core header has no field at offset 32, so those cases leave the bytes zero.
    if (c.biSize >= 36)
        mt::Put32(&header[32], c.clrUsed);
    // The copy shows afterwards that the helpers only read the header.
    const std::vector<uint8_t> before = header;
    EXPECT_EQ(DibColorCount(header.data()), c.colors);
    EXPECT_EQ(DibColorTableBytes(header.data()), c.tableBytes);
    EXPECT_EQ(DibPixelData(static_cast<const void *>(header.data())), header.data() + c.pixelOffset);
    EXPECT_EQ(header, before);
    // The model that the fuzz target checks whole outputs with.
    EXPECT_EQ(mt::PixelOffsetOf(header.data()), c.pixelOffset);
}

INSTANTIATE_TEST_SUITE_P(Headers, DibHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Strides are the row's bytes rounded up to a multiple of 4: width 5 takes 15 bytes at 24 bits,
// padded to 16, and 5 bytes at 8 bits, padded to 8.
TEST(DibLayout, Strides)
{
    struct Case { int32_t width, stride24, stride8; };
    const Case cases[] = {{0, 0, 0}, {1, 4, 4}, {2, 8, 4}, {3, 12, 4}, {4, 12, 4},
                          {5, 16, 8}, {7, 24, 8}, {8, 24, 8}, {9, 28, 12}};
    for (const Case &c : cases) {
        EXPECT_EQ(DibStride24(c.width), c.stride24) << c.width;
        EXPECT_EQ(DibStride8(c.width), c.stride8) << c.width;
    }
}

TEST(WorkRecord, SquaresAndEmptyTable)
{
    TestHooksReset(0);
    QuantWork *work = AllocQuantWork();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->squares[0], 0);
    EXPECT_EQ(work->squares[1], 1);
    EXPECT_EQ(work->squares[16], 256);
    // 255 * 255 is more than a signed 16-bit value can hold, so the table needs its wider
    // elements.
    EXPECT_EQ(work->squares[255], 65025);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(work->squares[i], i * i);
    ASSERT_NE(work->histogram, nullptr);
    // There is one slot for each of the 32 * 32 * 32 cells, and null means that the cell has no
    // node yet.
    for (int cell = 0; cell < 32768; ++cell)
        ASSERT_EQ(work->histogram[cell], nullptr);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 1);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 1);
    FreeQuantWork(work);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
}

TEST(WorkRecord, AllocationFailures)
{
    // The record itself, then its table: either failure leaves nothing.
    for (long failAt : {1L, 2L}) {
        // With 2, the record has already been obtained when the table fails, so AllocQuantWork
        // must release it before giving null.
        TestHooksReset(failAt);
        EXPECT_EQ(AllocQuantWork(), nullptr) << failAt;
        // Confirms that the null came from the planted failure and that this allocation was really
        // reached.
        EXPECT_TRUE(TestHooksFailed());
        EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    }
}

TEST(WorkRecord, LayoutSeenFromC)
{
    // Code compiled as C and as C++ shares this record, so a size or offset that differs would
    // make one side read the wrong field.
    EXPECT_EQ(HeaderCLayout(0), sizeof(QuantWork));
    EXPECT_EQ(HeaderCLayout(1), offsetof(QuantWork, red));
    EXPECT_EQ(HeaderCLayout(2), offsetof(QuantWork, green));
    EXPECT_EQ(HeaderCLayout(3), offsetof(QuantWork, blue));
    EXPECT_EQ(HeaderCLayout(4), offsetof(QuantWork, boxes));
    EXPECT_EQ(HeaderCLayout(5), offsetof(QuantWork, squares));
    EXPECT_EQ(HeaderCLayout(6), offsetof(QuantWork, histogram));
    EXPECT_EQ(HeaderCLayout(7), 28u);
    EXPECT_EQ(HeaderCLayout(8), sizeof(ColorNode));
    EXPECT_EQ(HeaderCLayout(9), 4u);
    EXPECT_EQ(HeaderCLayout(10), 210u);  // 0, 1, 2
    EXPECT_EQ(HeaderCLayout(11), 210u);
    // Five functions named, WEP 1, ___EXPORTEDSTUB 0.
    EXPECT_EQ(HeaderCLayout(12), 6u);
    // The palette arrays follow the pointer back to back: 256 int16 each.
    EXPECT_EQ(offsetof(QuantWork, green) - offsetof(QuantWork, red), 512u);
    EXPECT_EQ(offsetof(QuantWork, blue) - offsetof(QuantWork, green), 512u);
    // 256 boxes of 28 bytes, the size reported by case 7, leave no gap before the squares; those
    // are 256 elements of 4 bytes, 1024 in all.
    EXPECT_EQ(offsetof(QuantWork, squares) - offsetof(QuantWork, boxes), 256u * 28u);
    EXPECT_EQ(offsetof(QuantWork, histogram) - offsetof(QuantWork, squares), 1024u);
}

TEST(Exports, LoadAndStubResults)
{
    // The result is 1 whatever the argument, here zero and a negative value.
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(WEP(-5), 1);
    EXPECT_EQ(___EXPORTEDSTUB(), 0);
}

}  // namespace
