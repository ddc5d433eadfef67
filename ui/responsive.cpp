#include "ui/responsive.h"

#include <windows.h>

#include <initializer_list>

namespace dravenor::ui {

bool KeepWindowsResponsive() noexcept {
    static ULONGLONG lastLook = 0;
    const ULONGLONG now = ::GetTickCount64();
    if (now - lastLook < 100) return false;  // events come every 32 KiB; a look every 100 ms is plenty
    lastLook = now;

    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    // Each dispatched paint validates its window; the bound only guards against
    // a window that never does.
    for (int served = 0; served < 32 && ::PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++served)
        ::DispatchMessageW(&message);
    return true;
}

namespace {

bool IsCloseRequest(const MSG& message) noexcept {
    switch (message.message) {
    case WM_CLOSE:
        return true;
    case WM_SYSCOMMAND:
        return (message.wParam & 0xFFF0) == SC_CLOSE;
    case WM_NCLBUTTONDOWN:
        return message.wParam == HTCLOSE;
    case WM_SYSKEYDOWN:  // bit 29: Alt is held
        return message.wParam == VK_F4 && (message.lParam & (LPARAM{1} << 29)) != 0;
    default:
        return false;
    }
}

}  // namespace

bool TakeCloseRequest(HWND window) noexcept {
    // One kind at a time, so that only the first message of that kind is
    // looked at and, when it asks to close, taken; nothing else moves.
    for (const UINT kind : {WM_CLOSE, WM_SYSCOMMAND, WM_NCLBUTTONDOWN, WM_SYSKEYDOWN}) {
        MSG message;
        if (!::PeekMessageW(&message, nullptr, kind, kind, PM_NOREMOVE)) continue;
        const bool ours = message.hwnd == window || ::IsChild(window, message.hwnd);
        if (ours && IsCloseRequest(message)) {
            ::PeekMessageW(&message, nullptr, kind, kind, PM_REMOVE);
            return true;
        }
    }
    return false;
}

}  // namespace dravenor::ui
