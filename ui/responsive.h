#pragma once

namespace dravenor::ui {

// For the waits and progress events of a long blocking download. Windows marks a window
// "Not Responding" (and paints a ghost over it) when its thread has not looked
// at its message queue for five seconds. A peek that removes nothing tells the
// system the thread is alive, and serving only the paint messages redraws the
// status lines, while the user's clicks and keys stay queued: the pass is
// still one blocking run that nothing can interrupt.
void KeepWindowsResponsive() noexcept;

}  // namespace dravenor::ui
