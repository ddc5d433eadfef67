#include "app/single_instance.h"

#include <cwchar>
#include <string>

#include "app/main_window.h"
#include "sys/wide_text.h"
#include "update/texts.h"

namespace dravenor::app {

std::optional<SingleInstance> SingleInstance::Take() {
    sys::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName));
    // Without the mutex (no rights to it, say) a second pass cannot be ruled
    // out; refusing to run would be worse than the rare double pass.
    if (!mutex) return SingleInstance(std::move(mutex));
    switch (::WaitForSingleObject(mutex.Get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its owner was killed: its pass is over
        return SingleInstance(std::move(mutex));
    default:
        return std::nullopt;
    }
}

SingleInstance::~SingleInstance() {
    if (mutex_) ::ReleaseMutex(mutex_.Get());
}

namespace {

// How long a second start waits for the window of a pass that is itself
// still starting; it ends without one after that.
constexpr DWORD kWindowWaitMs = 2000;
constexpr DWORD kWindowPollMs = 20;

BOOL CALLBACK FindShownErrorBox(HWND window, LPARAM found) {
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (std::wcscmp(className, L"#32770") != 0 || !::IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// While an error box is up the main window is disabled and the box is what
// the user has to answer.
HWND WindowToActivate(HWND mainWindow) {
    HWND box = nullptr;
    ::EnumThreadWindows(::GetWindowThreadProcessId(mainWindow, nullptr), FindShownErrorBox,
                        reinterpret_cast<LPARAM>(&box));
    return box ? box : mainWindow;
}

}  // namespace

void BringRunningWindowForward() noexcept {
    std::wstring title;
    try {
        title = sys::Widen(update::texts::kApplicationTitle);
    } catch (...) {
        return;
    }
    HWND window = nullptr;
    for (DWORD waited = 0; !(window = ::FindWindowW(kMainWindowClass, title.c_str())) && waited < kWindowWaitMs;
         waited += kWindowPollMs)
        ::Sleep(kWindowPollMs);
    // A hidden window is a pass that was closed while its package still
    // runs: the package's own window is what the user sees.
    if (!window || !::IsWindowVisible(window)) return;
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // The running pass may then raise its own windows (an error box it shows next).
    ::AllowSetForegroundWindow(owner);
    // Asynchronous: the pass blocks its thread while it works, and this
    // process must not wait for it.
    if (::IsIconic(window)) ::ShowWindowAsync(window, SW_RESTORE);
    ::SetForegroundWindow(WindowToActivate(window));
}

}  // namespace dravenor::app
