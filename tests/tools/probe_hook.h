// What probe_hook.dll, loaded into the observed program by a window-message
// hook, reports to the probe's recorder window with WM_COPYDATA. Reading texts
// from outside can miss a window that lives only for milliseconds (a run that
// ends normally closes the window at once); the hook sees every change as the
// program makes it, in order.
#pragma once

#include <windows.h>

namespace probe_hook {

// Class of the probe's hidden recorder window; its window text is the class
// of the main window whose process is observed.
inline constexpr wchar_t kRecorderClass[] = L"DravenorProbeRecorder";
inline constexpr ULONG_PTR kCopyDataTag = 0x50524F42;  // "PROB"
// Class of a hidden window of the probe whose text says what the hook does
// in the observed program the moment its main window has been created,
// before anything else reaches that window: "close" posts WM_CLOSE to it,
// "end-session" the end of the session (WM_QUERYENDSESSION, then
// WM_ENDSESSION). Once per process.
inline constexpr wchar_t kActionClass[] = L"DravenorProbeAction";

enum class Kind : DWORD { Text = 1, Show, Hide, Activate, Destroy };

struct Event {
    Kind kind;
    DWORD pid;
    DWORD top_level;  // 1 when the window is a top-level window
    DWORD minimized;
    DWORD maximized;
    LONG id;  // control ID of a child window
    wchar_t window_class[64];
    wchar_t root_class[64];  // class of the top-level window it belongs to
    wchar_t text[1024];
    // Destruction of the main window only: the base names of every module
    // then loaded in the program's process, separated by spaces (which DLLs
    // a pass needed, seen from inside the process at its end).
    wchar_t modules[4096];
};

}  // namespace probe_hook
