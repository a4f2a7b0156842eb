// The services of the library's original platform: global memory blocks,
// small heap blocks, text formatting, segment unlocking and the load/unload
// hooks. On Windows they are the system's own, behind thin adapters (the
// *_win32.cpp files); elsewhere the other files here stand in for them.
#ifndef MORVELTA_PLATFORM_H
#define MORVELTA_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "morvelta.h"

// Size of every buffer a progress text is formatted into.
enum { TEXT_BUFFER_SIZE = 80 };

// Small blocks from the general heap: the work record and the histogram
// nodes. A host that lays out its own work record releases the nodes the
// library added, so they come from the heap the public header names: the
// process heap on Windows (HeapAlloc), whatever C runtime the host uses, and
// malloc() elsewhere. Returns null when memory runs out.
void *HeapBlockAlloc(size_t size);
void HeapBlockFree(void *block);

#if defined(_WIN32)
// Text formatting and segment unlocking are the system's own here: wsprintf
// is USER32's wsprintfA (its "%d" takes an int, and the library passes only
// 16-bit values, so the texts are the same as the stand-in's), and
// UnlockSegment is <windows.h>'s macro. Progress texts are far shorter than
// TEXT_BUFFER_SIZE.
#else
// Formats format into buffer, which holds TEXT_BUFFER_SIZE bytes, and returns
// the number of characters written before the terminating zero. "%d" takes
// one int argument and prints it as a 16-bit signed value; "%%" prints one
// percent sign; every other character is copied. The text is cut so that it
// and its zero always fit.
int wsprintf(char *buffer, const char *format, ...);

// Unlocks a data segment; -1 names the library's own. The library's data is
// never locked on this platform, so there is nothing to do.
void UnlockSegment(int segment);
#endif

// The library's initialisation routine, run once when the library is loaded.
// A non-zero result lets the load go ahead. The platform's start-up hooks
// (startup.cpp, or DllMain in startup_win32.cpp) call it, and WEP before the
// library is unloaded.
int16_t LibraryInit(uint16_t instance, uint16_t dataSegment, uint16_t heapSize,
                    const char *commandLine);

#endif
