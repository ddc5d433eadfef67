#pragma once
// The one window base of the program's own window classes (CRTP): it owns
// the HWND, binds `this` to it on WM_NCCREATE, and hands every later message
// to Derived::HandleMessage inside Guarded(), so that no exception crosses
// the system's callback. Derived classes create their window from their own
// constructor (CreateHandle), once their members exist.
#include <windows.h>

#include "core/unique_resource.h"
#include "ui/message_guard.h"

namespace dravenor::ui {

// Unbinds the window from its object, then destroys it: messages sent while
// it is destroyed (its object is being destroyed too) get the default handling.
void DestroyUnbound(HWND window) noexcept;
using UniqueWindow = core::UniqueResource<HWND, &DestroyUnbound>;

// Registers a window class of this module once; the same name again is left
// as registered. Throws core::Exception when the system refuses.
void RegisterWindowClass(WNDCLASSEXW windowClass);

struct WindowCreation {
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    RECT bounds;  // left, top, right, bottom in the parent's client (or the screen's) coordinates
    HWND parent = nullptr;
    int controlId = 0;
    const char* what = "a window";  // for the failure: "Cannot create <what>: <reason>"
};

// Creates the window with `bound` as its creation parameter. Throws
// core::Exception on failure.
HWND CreateBoundWindow(const WindowCreation& creation, void* bound);

template <class Derived>
class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const noexcept { return handle_.Get(); }

protected:
    Window() = default;
    ~Window() = default;

    void CreateHandle(const WindowCreation& creation) { CreateBoundWindow(creation, this); }
    LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
        return ::DefWindowProcW(Handle(), message, wParam, lParam);
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* bound = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            bound->handle_ = UniqueWindow(window);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bound));
        }
        auto* bound = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!bound) return ::DefWindowProcW(window, message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            // Destroyed by the system (its parent went): nothing left to own.
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            bound->handle_.Release();
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        return Guarded([&] { return static_cast<Derived*>(bound)->HandleMessage(message, wParam, lParam); });
    }

private:
    UniqueWindow handle_;
};

}  // namespace dravenor::ui
