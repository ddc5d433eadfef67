// The error box is the one place that uses Common Controls 6: it activates the
// exe's Common Controls manifest for itself (this test exe carries the same
// resource, tests/win32/error_box_test.rc.in, and no process manifest). A button
// of version 6 answers BCM_GETIDEALSIZE; the system's own button does not,
// which the plain box's row shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>

#include "app/error_box.h"
#include "ui/application.h"

namespace dravenor::app {
namespace {

struct ShownBox {
    bool found = false;
    std::wstring text;
    bool buttonOfVersion6 = false;
};

HWND BoxOwnedBy(HWND owner) {
    for (HWND box = ::FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box;
         box = ::FindWindowExW(nullptr, box, L"#32770", nullptr)) {
        if (::GetWindow(box, GW_OWNER) == owner) return box;
    }
    return nullptr;
}

// The box's visible button (the system's box may hold hidden ones too), by the
// class name it reports: a version 6 class is registered under a versioned
// name, which FindWindowEx would not match.
HWND ButtonOf(HWND box) {
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        if (_wcsicmp(name, L"Button") == 0 && ::IsWindowVisible(child)) return child;
    }
    return nullptr;
}

// Shows the box with `show` on this thread while another thread looks at it
// and presses its button. A box not found within about 10 s is ended by a quit
// message (a modal loop returns on it), taken back here afterwards.
ShownBox LookAtBox(HWND owner, const std::function<void()>& show) {
    ShownBox seen;
    const DWORD showingThread = ::GetCurrentThreadId();
    std::thread watcher([&seen, owner, showingThread] {
        for (int tries = 0; tries < 1000 && !seen.found; ++tries) {
            HWND box = BoxOwnedBy(owner);
            HWND button = box ? ButtonOf(box) : nullptr;
            if (!button) {
                ::Sleep(10);
                continue;
            }
            seen.found = true;
            wchar_t text[256] = {};
            ::GetDlgItemTextW(box, 0xFFFF, text, 256);  // the message's static control
            seen.text = text;
            SIZE ideal{};
            seen.buttonOfVersion6 = ::SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) != 0;
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        if (!seen.found) ::PostThreadMessageW(showingThread, WM_QUIT, 0, 0);
    });
    show();
    watcher.join();
    MSG quit;
    ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return seen;
}

TEST(ErrorBox, ShowsTheMessageWithButtonsOfCommonControls6) {
    ui::Application application;
    application.Initialize();
    application.SetTitle("Dravenor");
    const ShownBox seen = LookAtBox(application.Handle(), [&] { ShowErrorBox(application, "Read Timeout"); });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, L"Read Timeout.");
    EXPECT_TRUE(seen.buttonOfVersion6);
}

TEST(ErrorBox, APlainBoxInThisExeHasTheSystemsOwnButtons) {
    ui::Application application;
    application.Initialize();
    const ShownBox seen = LookAtBox(
        application.Handle(), [&] { ::MessageBoxW(application.Handle(), L"plain", L"Dravenor", MB_OK | MB_ICONSTOP); });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, L"plain");
    EXPECT_FALSE(seen.buttonOfVersion6);
}

}  // namespace
}  // namespace dravenor::app
