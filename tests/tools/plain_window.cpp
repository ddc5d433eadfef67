// plain_window: the smallest program that does what every start of the
// product does before its pass: one window, shown, closed on its first
// activation. It carries the product's manifest (tests/tools/plain_window.rc),
// so the start-up benchmark (tests/bench/wine-startup) compares the product
// with the cost of a window and that manifest alone. Exit code 0.
//
//   plain_window          the window alone
//   plain_window labels   the window with three static text lines like the
//                         product's
#include <windows.h>

#include <cwchar>

namespace {

bool g_closed = false;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && !g_closed) {
            g_closed = true;
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"DravenorPlainWindow";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"plain window", WS_OVERLAPPEDWINDOW, 324, 145, 348, 234,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    if (wcscmp(commandLine, L"labels") == 0) {
        const wchar_t* texts[] = {L"\u662f\u5426\u6709\u5b89\u88ddKestrum Dravenor\u7a0b\u5f0f", L"", L""};
        for (int line = 0; line < 3; ++line)
            CreateWindowExW(0, L"Static", texts[line], WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 16,
                            16 + 20 * line, 280, 13, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(101 + line)),
                            instance, nullptr);
    }
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
