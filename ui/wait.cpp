/*
 * Alternates between sleeping on the object and draining the thread's message queue, until the
 * object is signalled or the wait fails.
 */
#include "ui/wait.h"

namespace dravenor::ui {

bool WaitServingWindows(HANDLE object) {
    bool quitRequested = false;
    int quitCode = 0;
    DWORD result = 0;
    for (;;) {
        // MWMO_INPUTAVAILABLE also wakes for messages an earlier peek saw but left queued; without
        // it they could sit there until new input came.
        result = ::MsgWaitForMultipleObjectsEx(1, &object, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result != WAIT_OBJECT_0 + 1) break;  // the object is signalled, or the wait itself failed
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitRequested = true;
                quitCode = static_cast<int>(message.wParam);
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // Read before PostQuitMessage can overwrite it.
    const DWORD error = ::GetLastError();
    if (quitRequested) ::PostQuitMessage(quitCode);
    if (result == WAIT_OBJECT_0) return true;
    ::SetLastError(error);
    return false;
}

}  // namespace dravenor::ui
