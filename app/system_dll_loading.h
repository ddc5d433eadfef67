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

}  // namespace dravenor::app
