#include "ui/application.h"

#include "core/exception.h"
#include "core/messages.h"
#include "sys/wide_text.h"
#include "ui/message_guard.h"

#include <vector>

namespace dravenor::ui {

namespace {
constexpr wchar_t kApplicationClass[] = L"TApplication";
}

Application& ProcessApplication() {
    static Application application;
    return application;
}

void ShowCallbackFailure(const std::exception& failure) noexcept { ProcessApplication().ShowFailure(failure); }

void ShowUnknownCallbackFailure() noexcept {
    ProcessApplication().ShowFailure(core::Exception(core::messages::kUnknownFailure));
}

void Application::Initialize() {
    WNDCLASSEXW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    windowClass.lpszClassName = kApplicationClass;
    RegisterWindowClass(windowClass);
    // Never shown: it carries the title and owns the error box.
    handle_ = UniqueWindow(
        CreateBoundWindow({kApplicationClass, L"", WS_POPUP, RECT{}, nullptr, 0, "the application window"}, nullptr));
}

void Application::SetTitle(const std::string& title) { ::SetWindowTextW(Handle(), sys::Widen(title).c_str()); }

std::string Application::Title() const {
    wchar_t text[512];
    int length = ::GetWindowTextW(Handle(), text, static_cast<int>(std::size(text)));
    return sys::Narrow(std::wstring_view(text, static_cast<size_t>(length)));
}

namespace {

// How the main window is first shown for a start's show command; SW_HIDE:
// not at all.
int FirstShowCommand(int startShowCommand) noexcept {
    switch (startShowCommand) {
    case SW_HIDE:  // a launcher that wants no window: the pass runs all the same
        return SW_HIDE;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        // Minimised ("Run: Minimized", `start /min`): a start that asks for
        // that does not want the focus taken from what the user is doing.
        return SW_SHOWMINNOACTIVE;
    case SW_SHOWMAXIMIZED:
        return SW_SHOWMAXIMIZED;
    default:
        return SW_SHOWNORMAL;
    }
}

}  // namespace

void Application::Run(HWND mainWindow) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    const int showCommand =
        FirstShowCommand((startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL);
    mainWindow_ = mainWindow;
    if (showCommand != SW_HIDE) ::ShowWindow(mainWindow, showCommand);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    mainWindow_ = nullptr;
}

namespace {

struct DisabledWindows {
    HWND except;
    std::vector<HWND> windows;
};

BOOL CALLBACK DisableTopLevelWindow(HWND window, LPARAM context) {
    auto* disabled = reinterpret_cast<DisabledWindows*>(context);
    if (window != disabled->except && ::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
        ::EnableWindow(window, FALSE);
        disabled->windows.push_back(window);
    }
    return TRUE;
}

}  // namespace

void Application::ShowFailure(const std::exception& failure) noexcept {
    failureShown_ = true;
    // A window that holds the mouse capture gets cancel-mode first.
    if (HWND captured = ::GetCapture()) ::SendMessageW(captured, WM_CANCELMODE, 0, 0);
    if (!failureBox_) return;
    // Modal for the whole application: every other visible top-level window of
    // ours is disabled while the box is up, and the active one comes back after.
    try {
        HWND wasActive = ::GetActiveWindow();
        DisabledWindows disabled{Handle(), {}};
        ::EnumThreadWindows(::GetCurrentThreadId(), DisableTopLevelWindow, reinterpret_cast<LPARAM>(&disabled));
        try {
            failureBox_(failure);
        } catch (...) {}
        for (HWND window : disabled.windows) ::EnableWindow(window, TRUE);
        if (wasActive && ::IsWindow(wasActive)) ::SetActiveWindow(wasActive);
    } catch (...) {}
}

LRESULT CALLBACK Application::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Guarded([&]() -> LRESULT {
        if (message == WM_CLOSE) {
            // Never destroyed before the application ends: it owns the error
            // box, and a later start finds the process by it. Closing it is
            // closing the program, which the main window decides.
            if (HWND main = ProcessApplication().mainWindow_) ::PostMessageW(main, WM_CLOSE, 0, 0);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    });
}

}  // namespace dravenor::ui
