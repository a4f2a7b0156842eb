// Load and unload: the system runs LibraryInit once when the library is
// loaded and WEP before it is unloaded (the platform's start-up hooks call
// them: lib/platform/startup*.cpp).
#include "platform/platform.h"

int16_t LibraryInit(uint16_t /*instance*/, uint16_t /*dataSegment*/,
                    uint16_t heapSize, const char * /*commandLine*/)
{
    if (heapSize != 0)
        UnlockSegment(-1);
    return 1;
}

extern "C" int16_t MORVELTA_CALL WEP(int16_t /*reason*/) { return 1; }

extern "C" int16_t MORVELTA_CALL ___EXPORTEDSTUB(void) { return 0; }
