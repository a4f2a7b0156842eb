// The start-up code of MORVELTA.DLL: the C runtime's DLL entry point calls
// DllMain, which runs LibraryInit when a process loads the module and WEP
// when it unloads it. A 32-bit module has no data segment or local heap of
// its own, so LibraryInit is told of none and leaves the segment alone.
#include "platform.h"

// WEP's reason codes.
enum { WEP_FREE_DLL = 0, WEP_SYSTEM_EXIT = 1 };

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return LibraryInit(0, 0, 0, GetCommandLineA()) != 0;
    case DLL_PROCESS_DETACH:
        // A non-null reserved: the process is ending, not freeing the module.
        WEP(reserved ? WEP_SYSTEM_EXIT : WEP_FREE_DLL);
        break;
    default:
        break;
    }
    return TRUE;
}
