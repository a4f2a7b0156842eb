// The start-up code of a shared library here: the loader's constructor and
// destructor hooks stand in for the system's calls of LibraryInit and WEP.
#include "platform.h"

void UnlockSegment(int /*segment*/) {}

namespace {
// The start-up code passes no local heap here: the library has none.
__attribute__((constructor)) void LoadLibraryHook() { LibraryInit(0, 0, 0, ""); }
__attribute__((destructor)) void UnloadLibraryHook() { WEP(0); }
}  // namespace
