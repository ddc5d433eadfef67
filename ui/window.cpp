/*
 * Registers window classes, creates windows that can carry a pointer to their object, and clears
 * that pointer again before destroying them.
 */
#include "ui/window.h"

#include "core/exception.h"
#include "core/messages.h"
#include "sys/wide_text.h"

namespace dravenor::ui {

// The slot is cleared first because DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it
// returns, and their handling then finds no object pointer there.
void DestroyUnbound(HWND window) noexcept {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
}

void RegisterWindowClass(WNDCLASSEXW windowClass) {
    windowClass.cbSize = sizeof windowClass;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A second registration of the same name does nothing: the first procedure, icon and style
    // stay in force.
    if (::GetClassInfoExW(windowClass.hInstance, windowClass.lpszClassName, &existing)) return;
    if (!::RegisterClassExW(&windowClass))
        throw core::Exception(core::messages::kCannotRegisterWindowClass + sys::SystemErrorText(::GetLastError()));
}

// The window procedure receives bound as lpCreateParams in WM_NCCREATE and WM_CREATE, before this
// function returns.
HWND CreateBoundWindow(const WindowCreation& creation, void* bound) {
    const RECT& r = creation.bounds;
    const HWND created = ::CreateWindowExW(0, creation.className, creation.text, creation.style, r.left, r.top,
                                           r.right - r.left, r.bottom - r.top, creation.parent,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(creation.controlId)),
                                           ::GetModuleHandleW(nullptr), bound);
    if (!created)
        throw core::Exception(core::messages::kCannotCreateWindowPrefix + std::string(creation.what) + ": " +
                              sys::SystemErrorText(::GetLastError()));
    return created;
}

}  // namespace dravenor::ui
