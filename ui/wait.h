#pragma once
#include <windows.h>

namespace dravenor::ui {

// Waits without time limit for a kernel object while the thread's windows go
// on being served (repainted, moved, closed). A quit request that arrives
// meanwhile is held back and posted again after the wait, so closing the
// window cannot cut short the work that follows the wait. False when the wait
// itself failed (a handle that cannot be waited for: GetLastError says why);
// the object may then still be unsignalled.
bool WaitServingWindows(HANDLE object);

}  // namespace dravenor::ui
