/*
 * Carries data between the library and the tests' own containers, and runs whole quantizations
 * under checks. Palettes are copied to and from the work record's three channel arrays. Progress
 * texts collect in one list shared by all callers, so it must be cleared before a run whose texts
 * matter.
 */
#include "support.h"

#include <gtest/gtest.h>

#include "testing/test_hooks.h"

namespace mt {

Palette PaletteOf(const QuantWork &work)
{
    Palette p;
    for (int i = 0; i < 256; ++i)
        p[i] = {work.red[i], work.green[i], work.blue[i]};
    return p;
}

void SetPalette(QuantWork &work, const Palette &palette)
{
    for (int i = 0; i < 256; ++i) {
        work.red[i] = int16_t(palette[i].r);
        work.green[i] = int16_t(palette[i].g);
        work.blue[i] = int16_t(palette[i].b);
    }
}

std::vector<std::string> &Texts()
{
    static std::vector<std::string> texts;
    return texts;
}

// The callback has no argument for a context, hence the shared list. The text is copied, so the
// caller may reuse its buffer.
void MORVELTA_CALL RecordText(const char *text) { Texts().emplace_back(text); }

std::vector<std::string> SplittingTexts()
{
    std::vector<std::string> texts;
    for (int n = 9; n <= 255; ++n)
        texts.push_back("splitting box " + std::to_string(n));
    return texts;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

void FreeDib(void *dib)
{
    if (!dib)
        return;
    // The handle is looked up from the locked pointer, and the block is unlocked before it is
    // freed.
    GlobalUnlock(GlobalHandle(dib));
    GlobalFree(GlobalHandle(dib));
}

std::vector<uint8_t> TakeDib(void *dib, size_t bytes)
{
    if (!dib)
        return {};
    const uint8_t *p = static_cast<const uint8_t *>(dib);
    std::vector<uint8_t> copy(p, p + bytes);
    FreeDib(dib);
    return copy;
}

std::vector<uint8_t> RunQuantize(const std::vector<uint8_t> &dib, int paletteMethod,
                                 int ditherMethod, bool withCallback)
{
    ClearTexts();
    TestHooksReset(0);
    const std::vector<uint8_t> before = dib;
    void *out = QUANTIZEDIB(dib.data(), int16_t(paletteMethod), int16_t(ditherMethod),
                            withCallback ? RecordText : nullptr);
    EXPECT_EQ(dib, before) << "the input is only read";
    // The output size follows from the width at offset 4 and the height at offset 8 of the input
    // header. TakeDib frees the block, so it must run before the leak checks.
    const std::vector<uint8_t> bytes =
        TakeDib(out, OutputBytes(int32_t(Get32(&dib[4])), int32_t(Get32(&dib[8]))));
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    return bytes;
}

std::unique_ptr<HostRecord> NewHostRecord() { return std::make_unique<HostRecord>(); }

}  // namespace mt
