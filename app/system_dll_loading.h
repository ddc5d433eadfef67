#pragma once
// Where the program's DLLs come from: the system folder only, never the
// program's own folder or the current one (where a downloaded file could
// stand). The signature check's DLLs are delay-loaded (cmake/delay_load.cmake),
// so that the passes that end before the check never map them.

namespace dravenor::app {

// Makes the system folder the only place LoadLibrary looks for a DLL named
// without a path, for everything this process loads from now on. Call first.
// Where the system lacks SetDefaultDllDirectories (Windows 7 without
// KB2533623) the delay-load hook still loads from the system folder alone.
void RestrictDllSearchToSystemFolder() noexcept;

}  // namespace dravenor::app
