// Shared pieces of the library tests: recording progress texts, releasing
// results, palettes of records, and QUANTIZEDIB run with its allocations
// counted. The images, DIBs, host records and the model of the rules that
// expected outputs are derived from are in tests/common.
#ifndef MORVELTA_TESTS_LIB_SUPPORT_H
#define MORVELTA_TESTS_LIB_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morvelta.h"

#include "bytes.h"
#include "image.h"
#include "host_record.h"
#include "model.h"

namespace mt {

// A histogram cell and its pixel count.
struct CellCount {
    int r5, g5, b5;
    int32_t count;
};

// The palette arrays of a record.
Palette PaletteOf(const QuantWork &work);
void SetPalette(QuantWork &work, const Palette &palette);

// The progress texts recorded by RecordText since the last ClearTexts().
std::vector<std::string> &Texts();
void MORVELTA_CALL RecordText(const char *text);
inline void ClearTexts() { Texts().clear(); }

// "splitting box 9" .. "splitting box 255".
std::vector<std::string> SplittingTexts();
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts);

// Releases a result the way a host does.
void FreeDib(void *dib);
// Copies bytes bytes of a result and releases it; an empty vector for null.
std::vector<uint8_t> TakeDib(void *dib, size_t bytes);

// QUANTIZEDIB on dib with RecordText as the callback or none (texts
// cleared first); returns the whole output (OutputBytes of the input's
// geometry), empty for null, and checks that nothing else stays allocated.
std::vector<uint8_t> RunQuantize(const std::vector<uint8_t> &dib, int paletteMethod,
                                 int ditherMethod, bool withCallback);

std::unique_ptr<HostRecord> NewHostRecord();

}  // namespace mt

#endif
