// Work on a worker while the window's thread waits for it: the window keeps
// answering the system, a close request gives the wait up, and the work has
// always ended before the caller goes on.
#include "ui/worker_wait.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/main_window.h"
#include "core/exception.h"

namespace dravenor::ui {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(RunOnWorker, RunsTheWorkOnAnotherThreadAndWaitsForIt) {
    const DWORD caller = ::GetCurrentThreadId();
    DWORD worker = caller;
    int waits = 0;
    RunOnWorker(
        [&] {
            worker = ::GetCurrentThreadId();
            ::Sleep(300);
        },
        [&] { ++waits; });
    EXPECT_NE(worker, caller);
    EXPECT_GE(waits, 3) << "called every 50 ms while the work runs";
}

TEST(RunOnWorker, TheWorksFailureIsThrownToTheCaller) {
    EXPECT_THROW(RunOnWorker([] { throw core::UpdateError("refused"); }, [] {}), core::UpdateError);
}

TEST(RunOnWorker, AGivenUpWaitStillWaitsForTheWorkToEnd) {
    std::atomic<bool> ended = false;
    EXPECT_THROW(RunOnWorker(
                     [&] {
                         ::Sleep(400);
                         ended = true;
                     },
                     [] { throw core::UpdateCancelled(); }),
                 core::UpdateCancelled);
    EXPECT_TRUE(ended);
}

TEST(RunOnWorker, TheWindowAnswersAndACloseRequestEndsTheWait) {
    app::MainWindow window;  // never shown: nothing runs on its activation
    const HWND handle = window.Handle();
    std::atomic<int> answered = 0;
    std::atomic<bool> workEnded = false;
    // Another process's view of the window: a sent message answered within a second.
    std::thread system([&] {
        for (int i = 0; i < 5; ++i) {
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result)) ++answered;
            ::Sleep(100);
        }
        ::PostMessageW(handle, WM_CLOSE, 0, 0);
    });
    const auto start = Clock::now();
    bool cancelled = false;
    try {
        RunOnWorker(
            [&] {
                ::Sleep(1500);
                workEnded = true;
            },
            [&] {
                // What the pass's keep-alive and checkpoint do: serve the window, stop on a close request.
                window.KeepResponsive();
                if (window.CloseRequested()) throw core::UpdateCancelled();
            });
    } catch (const core::UpdateCancelled&) {
        cancelled = true;
        EXPECT_TRUE(workEnded) << "the worker ends before the wait gives up";
    }
    system.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(window.CloseRequested());
    EXPECT_EQ(answered, 5);
    EXPECT_LT(SecondsSince(start), 3.0);
}

}  // namespace
}  // namespace dravenor::ui
