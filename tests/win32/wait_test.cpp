// The wait for the package's process while the windows are served: it tells
// an ended wait from one that failed, and a quit request survives it.
#include "ui/wait.h"

#include <gtest/gtest.h>

#include "sys/unique_handle.h"

namespace dravenor::ui {
namespace {

TEST(WaitServingWindows, ReturnsWhenTheObjectIsSignalled) {
    sys::UniqueHandle event(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_TRUE(WaitServingWindows(event.Get()));
}

TEST(WaitServingWindows, AHandleWithoutSynchronizeAccessIsAFailedWaitNotAnEnd) {
    sys::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    HANDLE limited = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), event.Get(), ::GetCurrentProcess(), &limited,
                                  EVENT_MODIFY_STATE, FALSE, 0));
    const sys::UniqueHandle unwaitable(limited);
    ::SetLastError(0);
    EXPECT_FALSE(WaitServingWindows(unwaitable.Get()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(WaitServingWindows, AQuitRequestDuringTheWaitIsPostedAgainAfterIt) {
    sys::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    ::PostQuitMessage(7);
    // Signalled from the queue's own thread: a timer fires while the wait serves messages.
    static HANDLE toSignal = nullptr;
    toSignal = event.Get();
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { ::SetEvent(toSignal); });
    ASSERT_NE(timer, 0u);
    EXPECT_TRUE(WaitServingWindows(event.Get()));
    ::KillTimer(nullptr, timer);
    MSG message;
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

}  // namespace
}  // namespace dravenor::ui
