#include "app/single_instance.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "core/threads.h"
#include "sys/wide_text.h"
#include "update/texts.h"

namespace dravenor::app {

namespace {

// The record of this process as the lock's holder, made (or opened, when an
// earlier holder's reader still has it) and written once. Without one the
// lock still holds; only a later start's event lacks the details.
sys::UniqueHandle RecordThisHolder() noexcept {
    sys::UniqueHandle record(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(PassHolder),
                                                  kPassHolderRecordName));
    if (!record) return record;
    void* view = ::MapViewOfFile(record.Get(), FILE_MAP_WRITE, 0, 0, sizeof(PassHolder));
    if (!view) return record;
    PassHolder holder;
    holder.processId = ::GetCurrentProcessId();
    DWORD session = 0;
    if (::ProcessIdToSessionId(holder.processId, &session)) holder.sessionId = session;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    holder.since = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    std::memcpy(view, &holder, sizeof holder);
    ::UnmapViewOfFile(view);
    return record;
}

}  // namespace

std::optional<SingleInstance> SingleInstance::Take() {
    sys::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName));
    // Without the mutex (no rights to it, say) a second pass cannot be ruled
    // out; refusing to run would be worse than the rare double pass.
    if (!mutex) return SingleInstance(std::move(mutex));
    switch (::WaitForSingleObject(mutex.Get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: {  // its owner was killed: its pass is over
        SingleInstance taken(std::move(mutex));
        taken.record_ = RecordThisHolder();
        return taken;
    }
    default:
        return std::nullopt;
    }
}

std::optional<PassHolder> ReadPassHolder() noexcept {
    const sys::UniqueHandle record(::OpenFileMappingW(FILE_MAP_READ, FALSE, kPassHolderRecordName));
    if (!record) return std::nullopt;
    const void* view = ::MapViewOfFile(record.Get(), FILE_MAP_READ, 0, 0, sizeof(PassHolder));
    if (!view) return std::nullopt;
    PassHolder holder;
    std::memcpy(&holder, view, sizeof holder);
    ::UnmapViewOfFile(view);
    // A record that its holder has made but not yet written names nobody.
    if (holder.processId == 0) return std::nullopt;
    return holder;
}

bool InThisSession(const PassHolder& holder) noexcept {
    DWORD session = 0;
    return ::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == holder.sessionId;
}

void SingleInstance::MainWindowMade() noexcept {
    if (windowMade_) return;
    windowMade_ = sys::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, kMainWindowMadeEventName));
    if (windowMade_) ::SetEvent(windowMade_.Get());
}

SingleInstance::~SingleInstance() {
    if (mutex_) ::ReleaseMutex(mutex_.Get());
}

namespace {

// How long a second start waits for the window of a pass that is itself
// still starting; it ends without one after that.
constexpr int kWindowWaitMs = 2000;

// The running pass's main window; for a pass still starting, once its
// process says that the window exists (or the wait's time is up).
HWND FindRunningWindow(const std::wstring& title) noexcept {
    if (HWND window = ::FindWindowW(kMainWindowClass, title.c_str())) return window;
    // Made here when the pass has not made it yet: its process then opens
    // this one and sets it.
    const sys::UniqueHandle made(::CreateEventW(nullptr, TRUE, FALSE, kMainWindowMadeEventName));
    if (made) core::WaitForSignalOrStop(made.Get(), kWindowWaitMs, core::Cancellation{});
    return ::FindWindowW(kMainWindowClass, title.c_str());
}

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
    const HWND window = FindRunningWindow(title);
    if (!window) return;
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // The running pass may then raise its own windows (an error box it shows next).
    ::AllowSetForegroundWindow(owner);
    // Asynchronous: the pass blocks its thread while it works, and this
    // process must not wait for it.
    if (::IsIconic(window)) {
        ::ShowWindowAsync(window, SW_RESTORE);
    } else if (!::IsWindowVisible(window)) {
        // Closed while its package runs: the pass goes on, and the user who
        // starts the program again sees that it does.
        ::ShowWindowAsync(window, SW_SHOW);
    }
    ::SetForegroundWindow(WindowToActivate(window));
}

namespace {

// How long a start waits for earlier processes to step aside before it goes
// on with its own pass anyway (one that hangs must not hold it back).
constexpr DWORD kStepAsideWaitMs = 5000;
constexpr wchar_t kApplicationWindowClass[] = L"TApplication";  // the hidden window of ui/application.cpp
constexpr wchar_t kErrorBoxClass[] = L"#32770";

struct EarlierProcesses {
    std::wstring title;
    std::vector<DWORD> ids;
};

bool IsWindowOf(HWND window, const wchar_t* windowClass, const std::wstring& title) {
    wchar_t className[32] = {};
    ::GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (std::wcscmp(className, windowClass) != 0) return false;
    wchar_t text[128] = {};
    const int length = ::GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    return std::wstring_view(text, static_cast<std::size_t>(length)) == title;
}

// Every process but this one with the program's hidden application window,
// which each start makes before anything else it shows.
BOOL CALLBACK FindEarlierProcess(HWND window, LPARAM context) {
    auto* earlier = reinterpret_cast<EarlierProcesses*>(context);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId() && IsWindowOf(window, kApplicationWindowClass, earlier->title))
        earlier->ids.push_back(process);
    return TRUE;
}

// Asks an earlier process's error box and main window to close: the box as
// its OK button would, the window as its close box would.
BOOL CALLBACK CloseWindowOfEarlierProcess(HWND window, LPARAM context) {
    const auto* earlier = reinterpret_cast<const EarlierProcesses*>(context);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (std::find(earlier->ids.begin(), earlier->ids.end(), process) == earlier->ids.end()) return TRUE;
    if (IsWindowOf(window, kErrorBoxClass, earlier->title) || IsWindowOf(window, kMainWindowClass, earlier->title))
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

void StepAsideFinishedPasses() noexcept {
    EarlierProcesses earlier;
    try {
        earlier.title = sys::Widen(update::texts::kApplicationTitle);
        ::EnumWindows(FindEarlierProcess, reinterpret_cast<LPARAM>(&earlier));
        if (earlier.ids.empty()) return;
        std::vector<sys::UniqueHandle> processes;
        for (const DWORD id : earlier.ids) {
            if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id)) processes.emplace_back(process);
        }
        ::EnumWindows(CloseWindowOfEarlierProcess, reinterpret_cast<LPARAM>(&earlier));
        const DWORD start = ::GetTickCount();
        for (const sys::UniqueHandle& process : processes) {
            const DWORD waited = ::GetTickCount() - start;
            // No stop exists yet: the new pass has not begun.
            core::WaitForSignalOrStop(process.Get(),
                                      static_cast<int>(waited < kStepAsideWaitMs ? kStepAsideWaitMs - waited : 0),
                                      core::Cancellation{});
        }
    } catch (...) {}
}

}  // namespace dravenor::app
