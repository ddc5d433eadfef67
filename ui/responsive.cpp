#include "ui/responsive.h"

#include <windows.h>

namespace dravenor::ui {

void KeepWindowsResponsive() noexcept {
    static ULONGLONG lastLook = 0;
    const ULONGLONG now = ::GetTickCount64();
    if (now - lastLook < 100) return;  // events come every 32 KiB; a look every 100 ms is plenty
    lastLook = now;

    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    // Each dispatched paint validates its window; the bound only guards against
    // a window that never does.
    for (int served = 0; served < 32 && ::PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++served)
        ::DispatchMessageW(&message);
}

}  // namespace dravenor::ui
