// A stand-in with the same outside as DravenorUpdate.exe (window classes,
// captions, control IDs, error box, show command, exit code) and none of its
// logic. The probe's own tests drive it, so a fault in the probe shows up
// without the product being involved.
//
//   window_fixture close      first activation appends "Error!" to Label1 and closes (exit 0)
//   window_fixture error      first activation appends ":OK!" and shows the error box (exit 1)
//   window_fixture gauge      first activation moves the gauge 0..100% in 4 s while busy, then stays open
//   window_fixture count      every activation appends "A" to Label3 (shows that a re-activation arrived)
#include <windows.h>

#include <string>

namespace {

const wchar_t kTitle[] = L"Dravenor\u81ea\u52d5\u66f4\u65b0\u7a0b\u5f0f";
const wchar_t kLabel1[] = L"\u662f\u5426\u6709\u5b89\u88ddKestrum Dravenor\u7a0b\u5f0f";

HWND g_app = nullptr;
HWND g_form = nullptr;
std::wstring g_mode;
bool g_ran = false;
int g_exit_code = 0;

void append_label1(const wchar_t* suffix) {
    HWND label = GetDlgItem(g_form, 101);
    wchar_t text[256];
    GetWindowTextW(label, text, 256);
    SetWindowTextW(label, (std::wstring(text) + suffix).c_str());
    UpdateWindow(label);
}

void run() {
    if (g_mode == L"close") {
        append_label1(L"Error!");
        PostMessageW(g_form, WM_CLOSE, 0, 0);
    } else if (g_mode == L"error") {
        append_label1(L":OK!");
        g_exit_code = 1;
        MessageBoxW(g_app, L"Invalid data type for 'Application Path'", kTitle, MB_ICONSTOP | MB_OK | MB_TASKMODAL);
    } else if (g_mode == L"gauge") {
        HWND gauge = GetDlgItem(g_form, 104);
        for (int percent = 0; percent <= 100; percent += 5) {
            SetWindowTextW(gauge, (std::to_wstring(percent) + L"%").c_str());
            Sleep(200);
        }
    }
}

LRESULT CALLBACK form_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && g_mode == L"count") {
            HWND label = GetDlgItem(hwnd, 103);
            wchar_t text[256];
            GetWindowTextW(label, text, 256);
            SetWindowTextW(label, (std::wstring(text) + L"A").c_str());
        }
        if (LOWORD(wparam) != WA_INACTIVE && !g_ran && !IsIconic(hwnd)) {
            g_ran = true;
            run();
        }
        return 0;
    case WM_CLOSE:
        ShowWindow(hwnd, SW_HIDE);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void add_child(const wchar_t* cls, const wchar_t* text, int id, int x, int y, int w, int h) {
    CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, x, y, w, h, g_form,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int show) {
    g_mode = command_line;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"TApplication";
    RegisterClassW(&wc);
    wc.lpfnWndProc = form_proc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"TForm1";
    RegisterClassW(&wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"TCGauge";
    RegisterClassW(&wc);

    g_app = CreateWindowExW(0, L"TApplication", kTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    g_form = CreateWindowExW(0, L"TForm1", kTitle, WS_OVERLAPPEDWINDOW, 324, 145, 348, 234, nullptr, nullptr, instance,
                             nullptr);
    add_child(L"Static", kLabel1, 101, 16, 16, 280, 13);
    add_child(L"Static", L"", 102, 19, 32, 237, 21);
    add_child(L"Static", L"", 103, 19, 56, 238, 21);
    add_child(L"TCGauge", L"0%", 104, 24, 128, 289, 25);

    if (show == SW_SHOWMINNOACTIVE) {
        ShowWindow(g_form, SW_SHOWMINNOACTIVE);
    } else {
        ShowWindow(g_form, show == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(g_form);
    DestroyWindow(g_app);
    return g_exit_code;
}
