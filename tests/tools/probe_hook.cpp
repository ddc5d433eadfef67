// probe_hook.dll: a WH_CALLWNDPROCRET hook the probe sets for the whole
// desktop while it records. In the observed program's process it forwards
// text changes, showing, hiding, activation and destruction of the program's
// windows to the probe, synchronously, so nothing is missed and the order is
// the program's own. It changes nothing in the program.
#include "probe_hook.h"

#include <psapi.h>

#include <cwchar>

namespace {

HWND recorder() { return FindWindowW(probe_hook::kRecorderClass, nullptr); }

void copy(wchar_t* out, size_t size, const wchar_t* text) {
    wcsncpy(out, text ? text : L"", size - 1);
    out[size - 1] = L'\0';
}

// The process's modules by base name, separated by spaces.
void list_modules(wchar_t* out, size_t size) {
    HMODULE modules[512];
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return;
    size_t used = 0;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t name[MAX_PATH] = {};
        if (!GetModuleBaseNameW(GetCurrentProcess(), modules[i], name, MAX_PATH)) continue;
        size_t length = wcslen(name);
        if (used + length + 2 > size) break;
        if (used) out[used++] = L' ';
        wcscpy(out + used, name);
        used += length;
    }
}

void report(HWND target, HWND hwnd, probe_hook::Kind kind, const wchar_t* text) {
    probe_hook::Event event{};
    event.kind = kind;
    event.pid = GetCurrentProcessId();
    HWND root = GetAncestor(hwnd, GA_ROOT);
    event.top_level = root == hwnd;
    event.minimized = IsIconic(hwnd) != FALSE;
    event.maximized = IsZoomed(hwnd) != FALSE;
    event.id = event.top_level ? 0 : GetDlgCtrlID(hwnd);
    GetClassNameW(hwnd, event.window_class, 64);
    GetClassNameW(root, event.root_class, 64);
    copy(event.text, 1024, text);
    if (kind == probe_hook::Kind::Destroy && event.top_level) list_modules(event.modules, 4096);
    COPYDATASTRUCT data{probe_hook::kCopyDataTag, sizeof event, &event};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 2000, &result);
}

// Only the program whose process owns a main window of the watched class, its
// hidden application window, and its dialogs (the error box).
bool watched(HWND hwnd, HWND target) {
    wchar_t main_class[64] = {};
    InternalGetWindowText(target, main_class, 64);
    wchar_t root_class[64] = {};
    GetClassNameW(GetAncestor(hwnd, GA_ROOT), root_class, 64);
    if (wcscmp(root_class, main_class) == 0) return true;
    HWND main = FindWindowW(main_class, nullptr);
    DWORD main_pid = 0;
    if (main) GetWindowThreadProcessId(main, &main_pid);
    return main_pid == GetCurrentProcessId();
}

// The probe's action at the creation of the main window, once per process.
void act_at_creation(HWND hwnd, HWND target) {
    static bool acted = false;
    HWND action_window = FindWindowW(probe_hook::kActionClass, nullptr);
    if (acted || !action_window || GetAncestor(hwnd, GA_ROOT) != hwnd) return;
    wchar_t main_class[64] = {}, window_class[64] = {}, action[32] = {};
    InternalGetWindowText(target, main_class, 64);
    GetClassNameW(hwnd, window_class, 64);
    if (wcscmp(window_class, main_class) != 0) return;
    acted = true;
    InternalGetWindowText(action_window, action, 32);
    if (wcscmp(action, L"close") == 0) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    } else if (wcscmp(action, L"end-session") == 0) {
        PostMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        PostMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    }
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK probe_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
        UINT msg = message->message;
        if (msg == WM_CREATE) {
            HWND target = recorder();
            DWORD target_pid = 0;
            if (target) GetWindowThreadProcessId(target, &target_pid);
            if (target && target_pid != GetCurrentProcessId()) act_at_creation(message->hwnd, target);
        }
        if (msg == WM_SETTEXT || msg == WM_WINDOWPOSCHANGED || msg == WM_ACTIVATE || msg == WM_DESTROY) {
            HWND target = recorder();
            DWORD target_pid = 0;
            if (target) GetWindowThreadProcessId(target, &target_pid);
            HWND hwnd = message->hwnd;
            if (target && target_pid != GetCurrentProcessId() && watched(hwnd, target)) {
                bool top = GetAncestor(hwnd, GA_ROOT) == hwnd;
                wchar_t text[1024] = {};
                InternalGetWindowText(hwnd, text, 1024);
                if (msg == WM_SETTEXT) {
                    report(target, hwnd, probe_hook::Kind::Text, reinterpret_cast<const wchar_t*>(message->lParam));
                } else if (msg == WM_WINDOWPOSCHANGED && top) {
                    const auto* pos = reinterpret_cast<const WINDOWPOS*>(message->lParam);
                    if (pos->flags & SWP_SHOWWINDOW) report(target, hwnd, probe_hook::Kind::Show, text);
                    if (pos->flags & SWP_HIDEWINDOW) report(target, hwnd, probe_hook::Kind::Hide, text);
                } else if (msg == WM_ACTIVATE && top && LOWORD(message->wParam) != WA_INACTIVE) {
                    report(target, hwnd, probe_hook::Kind::Activate, text);
                } else if (msg == WM_DESTROY && top) {
                    report(target, hwnd, probe_hook::Kind::Destroy, text);
                }
            }
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}
