#pragma once
// Where the program's DLLs come from: the system folder only, never the
// program's own folder or the current one (where a downloaded file could
// stand). The signature check's DLLs are delay-loaded (cmake/delay_load.cmake),
// so that the passes that end before the check never map them.
#include <windows.h>

namespace dravenor::app {

// Makes the system folder the only place LoadLibrary looks for a DLL named
// without a path, for everything this process loads from now on. Call first.
// Where the system lacks SetDefaultDllDirectories (Windows 7 without
// KB2533623) the delay-load hook still loads from the system folder alone.
void RestrictDllSearchToSystemFolder() noexcept;

// `dll` (a file name such as L"winhttp.dll") by its full name in the system
// folder, whatever the search order; the DLLs it imports are then looked for
// there first too. Null when it is not there.
HMODULE LoadFromSystemFolder(const wchar_t* dll) noexcept;

// Maps `dll` (a file name such as L"winhttp.dll") from the system folder on a
// thread of its own and returns at once, so that the first call of one of its
// functions, later on the pass's thread, finds it mapped and costs no loading.
// Nothing else changes: the calls, their thread and their order stay where
// they are, and a DLL that cannot be loaded here fails at that first call as
// before (the delay-load helper's exception). Bounded by the load itself: the
// thread only loads and ends, and the process's exit waits at most for the
// loader it holds.
void LoadSystemDllAhead(const wchar_t* dll) noexcept;

}  // namespace dravenor::app
