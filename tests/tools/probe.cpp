// probe: reads and drives the window of a running program from another
// process, the way a user or an accessibility tool would, and prints what it
// sees as JSON lines (UTF-8) on standard output, one line per step.
//
// Usage: probe [--timeout-ms=N] [--class=NAME] [--pid=N] STEP...
//   --timeout-ms  bound of every wait (default 10000)
//   --class       class of the main window (default TForm1)
//   --pid         only windows of this process
// Steps, run in order; the probe stops at the first step that fails (exit 1):
//   state               wait for the main window, print window, controls, error box
//   wait-error-box      wait until an error box is up, then print the state
//   wait-no-error-box   wait until no error box is up
//   press-ok            press OK on the error box, wait until it is gone
//   activate            switch to a window of the probe and back to the main window
//   restore | minimize | maximize
//                       the system command the frame's buttons send; waits for the result
//   close               the system command the close box sends (it becomes WM_CLOSE)
//   locate=PART         the screen point at the middle of a part of the main window, as its
//                       WM_NCHITTEST answers: caption, min, max, close, sysmenu, client (for real
//                       input events from outside Wine); fails when the window does not answer
//   wait-gone           wait until the main window no longer exists (says how long it waited)
//   sleep=MS            pause
//   sample=ID,INTERVAL,DURATION
//                       read control ID's text every INTERVAL ms for DURATION ms
//   record=UNTIL,MS[,ACTION]
//                       record every text change, window show/hide and error box of
//                       the program until UNTIL or MS ms. UNTIL: gone (the main window
//                       was destroyed), error-box (one is up), end (either), time;
//                       start it before the program: it prints {"step":"ready"} first;
//                       the main window's destroy event lists the process's modules.
//                       ACTION: close | end-session, posted to the main window from
//                       inside the program the moment it has been created
//   close-app           post WM_CLOSE to the program's hidden application window (as
//                       taskkill without /f does to every top-level window)
//   quit                post WM_QUIT to the main window: the program's message loop
//                       ends without any close
//   kill                terminate the main window's process (clean-up after a failed test)
// Texts are read with WM_GETTEXT (bounded by a timeout, as a hung window would be to
// any reader); when the window's thread does not answer, the text stored with the
// window is read instead and the control is marked "hung".
#include <windows.h>

#include "probe_hook.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
    DWORD timeout_ms = 10000;
    std::wstring main_class = L"TForm1";
    DWORD pid = 0;
};
Options g_options;

// ---------------------------------------------------------------- output

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string json_string(const std::wstring& text) {
    std::string out = "\"";
    for (char c : utf8(text)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// Builds one JSON object field by field.
class Json {
public:
    Json& raw(const char* key, const std::string& value) {
        body_ += (body_.empty() ? "" : ",");
        body_ += "\"";
        body_ += key;
        body_ += "\":" + value;
        return *this;
    }
    Json& str(const char* key, const std::wstring& value) { return raw(key, json_string(value)); }
    Json& num(const char* key, long long value) { return raw(key, std::to_string(value)); }
    Json& flag(const char* key, bool value) { return raw(key, json_bool(value)); }
    std::string text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

void print_line(const std::string& line) {
    std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

// ---------------------------------------------------------------- windows

std::wstring class_of(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

std::wstring stored_text(HWND hwnd) {
    wchar_t text[4096] = {};
    InternalGetWindowText(hwnd, text, 4096);
    return text;
}

struct Text {
    std::wstring value;
    bool hung = false;
};

// Set while describing a window whose thread does not answer: its controls'
// texts are then read from what is stored with them, without waiting on each.
bool g_owner_hung = false;

// The text a reader gets from WM_GETTEXT; a window whose thread does not
// answer within the bound is reported as hung with its stored text.
Text read_text(HWND hwnd) {
    if (g_owner_hung) return {stored_text(hwnd), true};
    wchar_t buffer[4096] = {};
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            300, &copied))
        return {std::wstring(buffer, copied), false};
    return {stored_text(hwnd), true};
}

DWORD pid_of(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

std::string rect_json(const RECT& r) {
    return Json().num("x", r.left).num("y", r.top).num("w", r.right - r.left).num("h", r.bottom - r.top).text();
}

struct TopLevelSearch {
    const std::wstring* cls;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK find_top_level(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<TopLevelSearch*>(param);
    if (class_of(hwnd) != *search->cls) return TRUE;
    if (search->pid != 0 && pid_of(hwnd) != search->pid) return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND find_window(const std::wstring& cls, DWORD pid) {
    TopLevelSearch search{&cls, pid, nullptr};
    EnumWindows(find_top_level, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_main() { return find_window(g_options.main_class, g_options.pid); }

// The error box is a dialog of the main window's process.
HWND find_error_box(HWND main) {
    static const std::wstring dialog = L"#32770";
    return find_window(dialog, main ? pid_of(main) : g_options.pid);
}

template <typename Condition>
bool wait_until(Condition condition, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= timeout_ms) return false;
        // Serve the probe's own windows (the recorder gets sent messages) while waiting.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// The main window, once it exists with its controls: it is created first and
// its controls right after, so a window without children is still being built.
// The main window counts as there once all four of its controls are: they
// are created one by one right after the window, and a look in between would
// find a window without its gauge.
bool has_its_controls(HWND main) {
    for (int id : {101, 102, 103, 104})
        if (GetDlgItem(main, id) == nullptr) return false;
    return true;
}

HWND wait_main() {
    HWND main = nullptr;
    wait_until([&] { return (main = find_main()) != nullptr && has_its_controls(main); }, g_options.timeout_ms);
    return main ? main : find_main();
}

const char* show_state(HWND hwnd) {
    if (IsIconic(hwnd)) return "minimized";
    if (IsZoomed(hwnd)) return "maximized";
    return "normal";
}

struct ChildList {
    HWND parent;
    std::vector<std::string> items;
};

BOOL CALLBACK describe_child(HWND hwnd, LPARAM param) {
    auto* list = reinterpret_cast<ChildList*>(param);
    RECT r;
    GetWindowRect(hwnd, &r);
    MapWindowPoints(HWND_DESKTOP, list->parent, reinterpret_cast<POINT*>(&r), 2);
    Text text = read_text(hwnd);
    list->items.push_back(Json()
                              .str("class", class_of(hwnd))
                              .num("id", GetDlgCtrlID(hwnd))
                              .str("text", text.value)
                              .flag("hung", text.hung)
                              .raw("rect", rect_json(r))
                              .flag("visible", IsWindowVisible(hwnd) != FALSE)
                              .text());
    return TRUE;
}

std::string children_json(HWND parent) {
    ChildList list{parent, {}};
    EnumChildWindows(parent, describe_child, reinterpret_cast<LPARAM>(&list));
    std::string out = "[";
    for (size_t i = 0; i < list.items.size(); ++i) out += (i ? "," : "") + list.items[i];
    return out + "]";
}

bool responsive(HWND hwnd) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 300, &result) != 0;
}

std::string window_json(HWND hwnd) {
    RECT outer, client;
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
    LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    bool answers = responsive(hwnd);
    g_owner_hung = !answers;
    std::string out = Json()
                          .str("class", class_of(hwnd))
                          .str("caption", read_text(hwnd).value)
                          .num("pid", pid_of(hwnd))
                          .raw("rect", rect_json(outer))
                          .raw("client", rect_json(client))
                          .raw("show", std::string("\"") + show_state(hwnd) + "\"")
                          .flag("visible", IsWindowVisible(hwnd) != FALSE)
                          .flag("enabled", IsWindowEnabled(hwnd) != FALSE)
                          .flag("foreground", GetForegroundWindow() == hwnd)
                          .flag("responsive", answers)
                          .flag("sizeable", (style & WS_THICKFRAME) != 0)
                          .flag("sysmenu", (style & WS_SYSMENU) != 0)
                          .flag("minimizebox", (style & WS_MINIMIZEBOX) != 0)
                          .flag("maximizebox", (style & WS_MAXIMIZEBOX) != 0)
                          .raw("controls", children_json(hwnd))
                          .text();
    g_owner_hung = false;
    return out;
}

std::string owner_json(HWND owner) {
    if (!owner) return "null";
    return Json().str("class", class_of(owner)).str("text", stored_text(owner)).text();
}

// 32x32 pixels of the screen at (x, y), or of an icon drawn on a background.
std::vector<DWORD> capture(int x, int y, HICON icon, COLORREF background) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (icon) {
        HBRUSH brush = CreateSolidBrush(background);
        RECT all{0, 0, 32, 32};
        FillRect(memory, &all, brush);
        DeleteObject(brush);
        DrawIconEx(memory, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    } else {
        BitBlt(memory, 0, 0, 32, 32, screen, x, y, SRCCOPY);
    }
    GdiFlush();
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + 32 * 32);
    for (DWORD& p : pixels) p &= 0xFFFFFF;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Which standard icon the box shows. Icon handles do not cross processes, so
// the shown pixels are compared with each standard icon drawn here.
std::wstring box_icon(HWND box) {
    struct Icon {
        LPCWSTR id;
        const wchar_t* name;
    };
    const Icon icons[] = {{IDI_HAND, L"stop"},
                          {IDI_QUESTION, L"question"},
                          {IDI_EXCLAMATION, L"exclamation"},
                          {IDI_ASTERISK, L"information"}};
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(child)) continue;
        // A box that has just appeared may not be painted yet: look again for a while.
        for (int attempt = 0; attempt < 40; ++attempt) {
            RECT r;
            GetWindowRect(child, &r);
            std::vector<DWORD> shown = capture(r.left, r.top, nullptr, 0);
            // The corner pixel is the box's background: icons leave it transparent.
            DWORD corner = shown[0];
            COLORREF background = RGB((corner >> 16) & 0xFF, (corner >> 8) & 0xFF, corner & 0xFF);
            for (const Icon& icon : icons)
                if (capture(0, 0, LoadIconW(nullptr, icon.id), background) == shown) return icon.name;
            Sleep(50);
        }
        return L"other";
    }
    return L"none";
}

std::string error_box_json(HWND box) {
    if (!box) return "null";
    HWND text_control = GetDlgItem(box, 0xFFFF);
    std::string buttons = "[";
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(class_of(child).c_str(), L"Button") != 0 || !IsWindowVisible(child)) continue;
        buttons += (buttons.size() > 1 ? "," : "") +
                   Json().num("id", GetDlgCtrlID(child)).str("text", read_text(child).value).text();
    }
    buttons += "]";
    return Json()
        .str("caption", read_text(box).value)
        .str("text", text_control ? read_text(text_control).value : L"")
        .raw("owner", owner_json(GetWindow(box, GW_OWNER)))
        .str("icon", box_icon(box))
        .raw("buttons", buttons)
        .flag("visible", IsWindowVisible(box) != FALSE)
        .text();
}

std::string app_window_json(HWND main) {
    static const std::wstring app_class = L"TApplication";
    HWND app = find_window(app_class, pid_of(main));
    if (!app) return "null";
    return Json()
        .str("text", stored_text(app))
        .flag("visible", IsWindowVisible(app) != FALSE)
        .flag("minimized", IsIconic(app) != FALSE)
        .text();
}

// ---------------------------------------------------------------- steps

struct Step {
    std::wstring name;
    std::vector<std::wstring> args;
};

bool fail(const Step& step, const wchar_t* why) {
    print_line(Json().str("step", step.name).flag("ok", false).str("error", why).text());
    return false;
}

bool print_state(const Step& step, HWND main) {
    print_line(Json()
                   .str("step", step.name)
                   .flag("ok", true)
                   .raw("window", window_json(main))
                   .raw("app_window", app_window_json(main))
                   .raw("error_box", error_box_json(find_error_box(main)))
                   .text());
    return true;
}

bool step_state(const Step& step) {
    HWND main = wait_main();
    return main ? print_state(step, main) : fail(step, L"main window not found");
}

bool step_wait_error_box(const Step& step) {
    HWND main = wait_main();
    if (!main) return fail(step, L"main window not found");
    // Up means shown: a box still being built has its window before its text.
    if (!wait_until(
            [&] {
                HWND box = find_error_box(main);
                return box != nullptr && IsWindowVisible(box);
            },
            g_options.timeout_ms))
        return fail(step, L"no error box appeared");
    return print_state(step, main);
}

bool step_wait_no_error_box(const Step& step) {
    HWND main = wait_main();
    if (!main) return fail(step, L"main window not found");
    if (!wait_until([&] { return find_error_box(main) == nullptr; }, g_options.timeout_ms))
        return fail(step, L"the error box stayed up");
    print_line(Json().str("step", step.name).flag("ok", true).text());
    return true;
}

bool step_press_ok(const Step& step) {
    HWND main = wait_main();
    HWND box = nullptr;
    if (!main || !wait_until([&] { return (box = find_error_box(main)) != nullptr; }, g_options.timeout_ms))
        return fail(step, L"no error box to press OK on");
    HWND ok = GetDlgItem(box, IDOK);
    // What a click on the button tells the dialog.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    if (!wait_until([&] { return !IsWindow(box); }, g_options.timeout_ms))
        return fail(step, L"the error box did not close");
    print_line(Json().str("step", step.name).flag("ok", true).flag("had_ok_button", ok != nullptr).text());
    return true;
}

LRESULT CALLBACK switcher_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// What switching to another application and back does: the program loses the
// foreground to a window of the probe, then gets it back.
bool step_activate(const Step& step) {
    HWND main = wait_main();
    if (!main) return fail(step, L"main window not found");
    WNDCLASSW wc{};
    wc.lpfnWndProc = switcher_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ProbeSwitcher";
    RegisterClassW(&wc);
    HWND other = CreateWindowExW(0, L"ProbeSwitcher", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    ShowWindow(other, SW_SHOWNORMAL);
    SetForegroundWindow(other);
    bool left = wait_until([&] { return GetForegroundWindow() == other; }, 2000);
    wait_until([] { return false; }, 100);  // let the program handle its deactivation
    SetForegroundWindow(main);
    bool back = wait_until([&] { return GetForegroundWindow() == main; }, 2000);
    DestroyWindow(other);
    wait_until([] { return false; }, 200);  // let the program handle its activation
    print_line(Json()
                   .str("step", step.name)
                   .flag("ok", left && back)
                   .flag("switched_away", left)
                   .flag("came_back", back)
                   .text());
    return left && back;
}

bool step_system_command(const Step& step, WPARAM command) {
    HWND main = wait_main();
    if (!main) return fail(step, L"main window not found");
    HWND target = main;
    if (command == SC_RESTORE && !IsIconic(main)) {
        // A minimised application may show its hidden application window
        // iconic instead; restoring that is what its taskbar button does.
        static const std::wstring app_class = L"TApplication";
        HWND app = find_window(app_class, pid_of(main));
        if (app && IsIconic(app)) target = app;
    }
    PostMessageW(target, WM_SYSCOMMAND, command, 0);
    bool done = true;
    if (command == SC_RESTORE) {
        // A run that ends normally closes the window as soon as it is restored.
        done = wait_until(
            [&] { return !IsWindow(main) || (!IsIconic(target) && IsWindowVisible(main) && !IsIconic(main)); },
            g_options.timeout_ms);
        if (done && IsWindow(main)) SetForegroundWindow(main);
    } else if (command == SC_MINIMIZE) {
        done = wait_until([&] { return IsIconic(main) != FALSE; }, g_options.timeout_ms);
    } else if (command == SC_MAXIMIZE) {
        done = wait_until([&] { return IsZoomed(main) != FALSE; }, g_options.timeout_ms);
    }
    if (!done) return fail(step, L"the window did not change its state");
    wait_until([] { return false; }, 100);
    if (!IsWindow(main)) {
        print_line(Json().str("step", step.name).flag("ok", true).flag("gone", true).text());
        return true;
    }
    return print_state(step, main);
}

bool step_wait_gone(const Step& step) {
    const DWORD start = GetTickCount();
    if (!wait_until([] { return find_main() == nullptr; }, g_options.timeout_ms))
        return fail(step, L"the main window still exists");
    print_line(Json().str("step", step.name).flag("ok", true).num("waited_ms", GetTickCount() - start).text());
    return true;
}

bool step_sample(const Step& step) {
    if (step.args.size() != 3) return fail(step, L"usage: sample=ID,INTERVAL_MS,DURATION_MS");
    int id = _wtoi(step.args[0].c_str());
    DWORD interval = static_cast<DWORD>(_wtoi(step.args[1].c_str()));
    DWORD duration = static_cast<DWORD>(_wtoi(step.args[2].c_str()));
    HWND main = wait_main();
    if (!main) return fail(step, L"main window not found");
    HWND control = GetDlgItem(main, id);
    if (!control) return fail(step, L"no control with that ID");
    std::string samples = "[";
    DWORD start = GetTickCount();
    for (DWORD now = 0; now <= duration && IsWindow(control); now = GetTickCount() - start) {
        // The stored text: a busy window must not slow the sampling down.
        samples += (samples.size() > 1 ? "," : "") + std::string("[") + std::to_string(now) + "," +
                   json_string(stored_text(control)) + "]";
        Sleep(interval);
    }
    print_line(Json().str("step", step.name).flag("ok", true).raw("samples", samples + "]").text());
    return true;
}

// ---------------------------------------------------------------- record

struct Recorder {
    DWORD start = 0;
    HWND main = nullptr;
    std::vector<std::string> events;
    bool main_gone = false;
    bool error_box_seen = false;
};
Recorder g_recorder;

const char* kind_name(probe_hook::Kind kind) {
    switch (kind) {
    case probe_hook::Kind::Text:
        return "text";
    case probe_hook::Kind::Show:
        return "show";
    case probe_hook::Kind::Hide:
        return "hide";
    case probe_hook::Kind::Activate:
        return "activate";
    case probe_hook::Kind::Destroy:
        return "destroy";
    }
    return "?";
}

void on_hook_event(const probe_hook::Event& e) {
    if (g_options.pid && e.pid != g_options.pid) return;
    std::wstring root = e.root_class;
    const wchar_t* window = root == g_options.main_class ? L"main"
                            : root == L"TApplication"    ? L"app"
                            : root == L"#32770"          ? L"error_box"
                                                         : L"other";
    if (root == g_options.main_class && e.top_level && e.kind == probe_hook::Kind::Destroy) g_recorder.main_gone = true;
    if (root == L"#32770" && e.top_level && e.kind == probe_hook::Kind::Show) g_recorder.error_box_seen = true;
    Json event;
    event.num("t", GetTickCount() - g_recorder.start)
        .raw("event", std::string("\"") + kind_name(e.kind) + "\"")
        .str("window", window)
        .str("class", e.window_class)
        .num("id", e.id)
        .str("text", e.text)
        .flag("minimized", e.minimized != 0)
        .flag("maximized", e.maximized != 0);
    // The main window's destruction names the modules then loaded in its process.
    if (e.modules[0]) event.str("modules", e.modules);
    g_recorder.events.push_back(event.text());
}

LRESULT CALLBACK recorder_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data->dwData == probe_hook::kCopyDataTag && data->cbData == sizeof(probe_hook::Event)) {
            on_hook_event(*static_cast<const probe_hook::Event*>(data->lpData));
            return TRUE;
        }
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::wstring own_dir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// Sets the message hook of probe_hook.dll for the whole desktop; the hook
// reports to a hidden window of the probe, whose text names the main class.
class HookSession {
public:
    bool start() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = recorder_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = probe_hook::kRecorderClass;
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, probe_hook::kRecorderClass, g_options.main_class.c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, wc.hInstance, nullptr);
        dll_ = LoadLibraryW((own_dir() + L"probe_hook.dll").c_str());
        if (!window_ || !dll_) return false;
        auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll_, "probe_hook_proc")));
        hook_ = proc ? SetWindowsHookExW(WH_CALLWNDPROCRET, proc, dll_, 0) : nullptr;
        return hook_ != nullptr;
    }
    ~HookSession() {
        if (hook_) UnhookWindowsHookEx(hook_);
        if (window_) DestroyWindow(window_);
        if (dll_) FreeLibrary(dll_);
    }

private:
    HWND window_ = nullptr;
    HMODULE dll_ = nullptr;
    HHOOK hook_ = nullptr;
};

// The hidden window whose text tells the hook what to do at the main window's creation.
class ActionWindow {
public:
    explicit ActionWindow(const std::wstring& action) {
        if (action.empty()) return;
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = probe_hook::kActionClass;
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, probe_hook::kActionClass, action.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    }
    ~ActionWindow() {
        if (window_) DestroyWindow(window_);
    }

private:
    HWND window_ = nullptr;
};

bool step_record(const Step& step) {
    if (step.args.size() != 2 && step.args.size() != 3)
        return fail(step, L"usage: record=gone|error-box|end|time,MS[,close|end-session]");
    const std::wstring& until = step.args[0];
    DWORD duration = static_cast<DWORD>(_wtoi(step.args[1].c_str()));
    g_recorder = Recorder{};
    g_recorder.start = GetTickCount();
    const ActionWindow action(step.args.size() == 3 ? step.args[2] : L"");
    HookSession hooks;
    if (!hooks.start()) return fail(step, L"cannot set the message hook (probe_hook.dll next to the probe?)");
    print_line(Json().str("step", L"ready").flag("ok", true).text());
    HWND& main = g_recorder.main;
    bool reached = wait_until(
        [&] {
            if (!main) main = find_main();
            if (main && !IsWindow(main)) g_recorder.main_gone = true;
            bool box = g_recorder.error_box_seen || (main && find_error_box(main));
            if (until == L"gone") return g_recorder.main_gone;
            if (until == L"error-box") return box;
            if (until == L"end") return g_recorder.main_gone || box;
            return false;
        },
        duration);
    std::string events = "[";
    for (size_t i = 0; i < g_recorder.events.size(); ++i) events += (i ? "," : "") + g_recorder.events[i];
    events += "]";
    bool ok = reached || until == L"time";
    print_line(Json()
                   .str("step", step.name)
                   .flag("ok", ok)
                   .flag("main_seen", main != nullptr)
                   .flag("main_gone", g_recorder.main_gone)
                   .raw("events", events)
                   .text());
    return ok;
}

bool step_kill(const Step& step) {
    HWND main = find_main();
    if (!main) {
        print_line(Json().str("step", step.name).flag("ok", true).flag("killed", false).text());
        return true;
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_of(main));
    bool killed = process && TerminateProcess(process, 99);
    if (process) {
        WaitForSingleObject(process, g_options.timeout_ms);
        CloseHandle(process);
    }
    print_line(Json().str("step", step.name).flag("ok", killed).flag("killed", killed).text());
    return killed;
}

// The middle of the longest run of points along one line that the window
// reports as `part`, scanning rows of its outer rectangle from the top; for
// the client area, its middle.
bool step_locate(const Step& step) {
    static const struct {
        const wchar_t* name;
        LRESULT code;
    } parts[] = {{L"caption", HTCAPTION}, {L"min", HTMINBUTTON},   {L"max", HTMAXBUTTON},
                 {L"close", HTCLOSE},     {L"sysmenu", HTSYSMENU}, {L"client", HTCLIENT}};
    if (step.args.size() != 1) return fail(step, L"usage: locate=caption|min|max|close|sysmenu|client");
    LRESULT wanted = -1;
    for (const auto& part : parts)
        if (step.args[0] == part.name) wanted = part.code;
    if (wanted < 0) return fail(step, L"unknown part");
    HWND main = wait_main();
    if (!main) return fail(step, L"main window not found");
    RECT r{};
    GetWindowRect(main, &r);
    const auto hit = [&](int x, int y) {
        DWORD_PTR result = HTNOWHERE;
        if (!SendMessageTimeoutW(main, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 300, &result)) return -2;
        return static_cast<int>(result);
    };
    const auto found = [&](int x, int y) {
        print_line(Json().str("step", step.name).flag("ok", true).num("x", x).num("y", y).text());
        return true;
    };
    if (wanted == HTCLIENT) {
        // The client area's middle, asked once: scanning the frame's rows
        // down to it takes thousands of questions, seconds on a loaded machine.
        RECT c{};
        GetClientRect(main, &c);
        POINT middle{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
        ClientToScreen(main, &middle);
        const int code = hit(middle.x, middle.y);
        if (code == -2) return fail(step, L"the window did not answer WM_NCHITTEST");
        if (code != HTCLIENT) return fail(step, L"no such part on the window");
        return found(middle.x, middle.y);
    }
    for (int y = r.top + 1; y < r.bottom; y += 2) {
        int first = -1, last = -1;
        for (int x = r.left; x < r.right; ++x) {
            const int code = hit(x, y);
            if (code == -2) return fail(step, L"the window did not answer WM_NCHITTEST");
            if (code == wanted) {
                if (first < 0) first = x;
                last = x;
            } else if (first >= 0) {
                break;
            }
        }
        if (first < 0) continue;
        const int x = (first + last) / 2;
        int top = y, bottom = y;
        while (bottom + 1 < r.bottom && hit(x, bottom + 1) == wanted) ++bottom;
        return found(x, (top + bottom) / 2);
    }
    return fail(step, L"no such part on the window");
}

bool run_step(const Step& step) {
    const std::wstring& n = step.name;
    if (n == L"state") return step_state(step);
    if (n == L"wait-error-box") return step_wait_error_box(step);
    if (n == L"wait-no-error-box") return step_wait_no_error_box(step);
    if (n == L"press-ok") return step_press_ok(step);
    if (n == L"activate") return step_activate(step);
    if (n == L"restore") return step_system_command(step, SC_RESTORE);
    if (n == L"minimize") return step_system_command(step, SC_MINIMIZE);
    if (n == L"maximize") return step_system_command(step, SC_MAXIMIZE);
    if (n == L"close") {
        HWND main = wait_main();
        if (!main) return fail(step, L"main window not found");
        PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        print_line(Json().str("step", n).flag("ok", true).text());
        return true;
    }
    if (n == L"close-app") {
        HWND main = wait_main();
        HWND app = main ? find_window(L"TApplication", pid_of(main)) : nullptr;
        if (!app) return fail(step, L"the program's application window not found");
        PostMessageW(app, WM_CLOSE, 0, 0);
        print_line(Json().str("step", n).flag("ok", true).text());
        return true;
    }
    if (n == L"quit") {
        HWND main = wait_main();
        if (!main) return fail(step, L"main window not found");
        PostMessageW(main, WM_QUIT, 0, 0);
        print_line(Json().str("step", n).flag("ok", true).text());
        return true;
    }
    if (n == L"wait-gone") return step_wait_gone(step);
    if (n == L"locate") return step_locate(step);
    if (n == L"sleep") {
        Sleep(step.args.empty() ? 0 : static_cast<DWORD>(_wtoi(step.args[0].c_str())));
        print_line(Json().str("step", n).flag("ok", true).text());
        return true;
    }
    if (n == L"sample") return step_sample(step);
    if (n == L"record") return step_record(step);
    if (n == L"kill") return step_kill(step);
    return fail(step, L"unknown step");
}

Step parse_step(const std::wstring& arg) {
    Step step;
    size_t eq = arg.find(L'=');
    step.name = arg.substr(0, eq);
    if (eq == std::wstring::npos) return step;
    std::wstring rest = arg.substr(eq + 1);
    for (size_t start = 0;;) {
        size_t comma = rest.find(L',', start);
        step.args.push_back(rest.substr(start, comma - start));
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    return step;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix, std::wstring* rest) {
    size_t n = wcslen(prefix);
    if (text.compare(0, n, prefix) != 0) return false;
    *rest = text.substr(n);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i], value;
        if (starts_with(arg, L"--timeout-ms=", &value)) {
            g_options.timeout_ms = static_cast<DWORD>(_wtoi(value.c_str()));
        } else if (starts_with(arg, L"--class=", &value)) {
            g_options.main_class = value;
        } else if (starts_with(arg, L"--pid=", &value)) {
            g_options.pid = static_cast<DWORD>(_wtoi(value.c_str()));
        } else {
            steps.push_back(parse_step(arg));
        }
    }
    if (steps.empty()) {
        fprintf(stderr, "usage: probe [--timeout-ms=N] [--class=NAME] [--pid=N] STEP...\n");
        return 2;
    }
    for (const Step& step : steps) {
        // Unbuffered, so that a probe that had to be killed shows where it was.
        fprintf(stderr, "probe: %ls\n", step.name.c_str());
        if (!run_step(step)) return 1;
    }
    return 0;
}
