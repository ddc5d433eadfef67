#pragma once
// The Win32 kinds of the one owner template (core/unique_resource.h), one
// line each. Handles whose "none" is null and those whose "none" is
// INVALID_HANDLE_VALUE (-1) get distinct types, so a file handle can never be
// tested against the wrong sentinel. Kinds whose release needs more than the
// value (a DC and its window, an object to select back) are small structs.
#include <windows.h>

#include "core/unique_resource.h"

namespace dravenor::sys {

// A DC taken with GetDC, given back with ReleaseDC to its window.
struct WindowDc {
    HWND window = nullptr;
    HDC dc = nullptr;
    friend bool operator==(const WindowDc& a, const WindowDc& b) noexcept { return a.dc == b.dc; }
};
inline void ReleaseWindowDc(WindowDc taken) noexcept { ::ReleaseDC(taken.window, taken.dc); }

// A DC of BeginPaint, ended with EndPaint.
struct PaintDc {
    HWND window = nullptr;
    PAINTSTRUCT paint{};
    friend bool operator==(const PaintDc& a, const PaintDc& b) noexcept { return a.paint.hdc == b.paint.hdc; }
};
inline void EndPaintDc(PaintDc painted) noexcept { ::EndPaint(painted.window, &painted.paint); }

// An object selected into a DC for a while; the one it replaced goes back.
struct Selection {
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
    friend bool operator==(const Selection& a, const Selection& b) noexcept { return a.previous == b.previous; }
};
inline void SelectBack(Selection selected) noexcept {
    if (selected.previous != HGDI_ERROR) ::SelectObject(selected.dc, selected.previous);
}

inline void FreeLocal(void* buffer) noexcept { ::LocalFree(buffer); }

// An activation context made active on this thread, by the cookie ActivateActCtx
// gave (never 0, which stands for "not activated").
inline void DeactivateContext(ULONG_PTR cookie) noexcept { ::DeactivateActCtx(0, cookie); }

using UniqueHandle = dravenor::core::UniqueResource<HANDLE, &::CloseHandle>;          // processes, threads, events
using UniqueFileHandle = dravenor::core::UniqueResource<HANDLE, &::CloseHandle, -1>;  // CreateFile
using UniqueFindHandle = dravenor::core::UniqueResource<HANDLE, &::FindClose, -1>;    // FindFirstFile
using UniqueHKey = dravenor::core::UniqueResource<HKEY, &::RegCloseKey>;
using UniqueFont = dravenor::core::UniqueResource<HFONT, &::DeleteObject>;
using UniqueBitmap = dravenor::core::UniqueResource<HBITMAP, &::DeleteObject>;
using UniqueMemoryDc = dravenor::core::UniqueResource<HDC, &::DeleteDC>;  // CreateCompatibleDC
using UniqueWindowDc = dravenor::core::UniqueResource<WindowDc, &ReleaseWindowDc>;
using UniquePaintDc = dravenor::core::UniqueResource<PaintDc, &EndPaintDc>;
using UniqueSelection = dravenor::core::UniqueResource<Selection, &SelectBack>;
using UniqueActivationContext = dravenor::core::UniqueResource<HANDLE, &::ReleaseActCtx, -1>;  // CreateActCtx
using UniqueActivation = dravenor::core::UniqueResource<ULONG_PTR, &DeactivateContext>;        // ActivateActCtx
using UniqueEventSource = dravenor::core::UniqueResource<HANDLE, &::DeregisterEventSource>;    // RegisterEventSource
using UniqueLocalBuffer =
    dravenor::core::UniqueResource<void*, &FreeLocal>;  // FORMAT_MESSAGE_ALLOCATE_BUFFER and the like

// The owners' usual starts.
inline UniqueWindowDc TakeWindowDc(HWND window) noexcept { return UniqueWindowDc({window, ::GetDC(window)}); }
inline UniquePaintDc BeginPaintDc(HWND window) noexcept {
    PaintDc painted{window, {}};
    ::BeginPaint(window, &painted.paint);
    return UniquePaintDc(painted);
}
inline UniqueSelection Select(HDC dc, HGDIOBJ object) noexcept {
    return UniqueSelection({dc, ::SelectObject(dc, object)});
}
inline UniqueActivation Activate(const UniqueActivationContext& context) noexcept {
    ULONG_PTR cookie = 0;
    if (!context || !::ActivateActCtx(context.Get(), &cookie)) cookie = 0;
    return UniqueActivation(cookie);
}

}  // namespace dravenor::sys
