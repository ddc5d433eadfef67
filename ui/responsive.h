#pragma once
#include <windows.h>

namespace dravenor::ui {

// For the waits and progress events of a long blocking download. Windows marks a window
// "Not Responding" (and paints a ghost over it) when its thread has not looked
// at its message queue for five seconds. A peek that removes nothing tells the
// system the thread is alive, and serving only the paint messages redraws the
// status lines, while the user's clicks and keys stay queued: the pass is
// still one blocking run that only a close request can end (TakeCloseRequest).
// Returns whether it looked at the queue this time (at most every 100 ms).
bool KeepWindowsResponsive() noexcept;

// Takes a close request for `window` out of the queue, if one waits there:
// WM_CLOSE, the system command SC_CLOSE, a click on the close box, Alt+F4.
// Every other message stays queued, in its order.
bool TakeCloseRequest(HWND window) noexcept;

}  // namespace dravenor::ui
