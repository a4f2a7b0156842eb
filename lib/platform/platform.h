// Stand-ins for the services of the library's original platform: global
// memory blocks (declared in the public header), small heap blocks, text
// formatting, segment unlocking and the load/unload hooks.
#ifndef MORVELTA_PLATFORM_H
#define MORVELTA_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "morvelta.h"

// Size of every buffer a progress text is formatted into.
enum { TEXT_BUFFER_SIZE = 80 };

// Small blocks from the general heap: the work record and the histogram
// nodes. They are malloc() blocks, so that a host that lays out its own work
// record can free() the nodes the library added. Returns null when memory
// runs out.
void *HeapBlockAlloc(size_t size);
void HeapBlockFree(void *block);

// Formats format into buffer, which holds TEXT_BUFFER_SIZE bytes, and returns
// the number of characters written before the terminating zero. "%d" takes
// one int argument and prints it as a 16-bit signed value; "%%" prints one
// percent sign; every other character is copied. The text is cut so that it
// and its zero always fit.
int wsprintf(char *buffer, const char *format, ...);

// Unlocks a data segment; -1 names the library's own. The library's data is
// never locked on this platform, so there is nothing to do.
void UnlockSegment(int segment);

// The library's initialisation routine, run once when the library is loaded.
// A non-zero result lets the load go ahead.
int16_t LibraryInit(uint16_t instance, uint16_t dataSegment, uint16_t heapSize,
                    const char *commandLine);

#endif
