// Load and unload: the system runs LibraryInit once when the library is
// loaded and WEP before it is unloaded. On this platform the loader's
// constructor and destructor hooks stand in for the start-up code.
#include "platform.h"

void UnlockSegment(int /*segment*/) {}

int16_t LibraryInit(uint16_t /*instance*/, uint16_t /*dataSegment*/,
                    uint16_t heapSize, const char * /*commandLine*/)
{
    if (heapSize != 0)
        UnlockSegment(-1);
    return 1;
}

extern "C" int16_t WEP(int16_t /*reason*/) { return 1; }

extern "C" int16_t ___EXPORTEDSTUB(void) { return 0; }

namespace {
// The start-up code passes no local heap here: the library has none.
__attribute__((constructor)) void LoadLibraryHook() { LibraryInit(0, 0, 0, ""); }
__attribute__((destructor)) void UnloadLibraryHook() { WEP(0); }
}  // namespace
