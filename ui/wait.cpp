#include "ui/wait.h"

namespace dravenor::ui {

void WaitServingWindows(HANDLE object) {
    bool quitRequested = false;
    int quitCode = 0;
    for (;;) {
        DWORD result = ::MsgWaitForMultipleObjectsEx(1, &object, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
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
    if (quitRequested) ::PostQuitMessage(quitCode);
}

}  // namespace dravenor::ui
