/* The public header on Windows, included first in a C file: it brings in a
 * lean <windows.h>, and the whole one included after it changes nothing. Its
 * declarations and KERNEL32's global-memory calls are then used together. */
#include <morvelta.h>

#include <windows.h>

int HeaderWindowsC(void);

int HeaderWindowsC(void)
{
    void *(MORVELTA_CALL *quantize)(const void *, int16_t, int16_t, ProgressProc) = QUANTIZEDIB;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    void *block = GlobalLock(handle);
    int ok = quantize != NULL && block != NULL && GlobalHandle(block) == handle;
    GlobalUnlock(GlobalHandle(block));
    return ok && GlobalFree(GlobalHandle(block)) == NULL;
}
