// The one-pass-per-session lock. A mutex belongs to a thread, so each taker
// here runs on a thread of its own, as each start of the program is a process
// of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <thread>

#include "app/main_window.h"
#include "app/single_instance.h"

namespace dravenor::app {
namespace {

// Whether a start on a fresh thread would run its pass; it lets go at once.
bool TakenOnAnotherThread() {
    bool taken = false;
    std::thread([&taken] { taken = SingleInstance::Take().has_value(); }).join();
    return taken;
}

// A pass that holds the lock on its own thread until told to end.
class HeldOnAnotherThread {
public:
    HeldOnAnotherThread()
        : end_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), held_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] {
            std::optional<SingleInstance> lock = SingleInstance::Take();
            taken_ = lock.has_value();
            ::SetEvent(held_.Get());
            ::WaitForSingleObject(end_.Get(), INFINITE);
        });
        ::WaitForSingleObject(held_.Get(), INFINITE);
    }
    ~HeldOnAnotherThread() { End(); }
    void End() {
        ::SetEvent(end_.Get());
        if (thread_.joinable()) thread_.join();
    }
    bool Taken() const { return taken_; }

private:
    sys::UniqueHandle end_, held_;
    bool taken_ = false;
    std::thread thread_;
};

TEST(SingleInstance, SecondStartIsRefusedWhileThePassRunsAndRunsAfterItEnded) {
    HeldOnAnotherThread first;
    ASSERT_TRUE(first.Taken());
    EXPECT_FALSE(TakenOnAnotherThread());
    first.End();
    EXPECT_TRUE(TakenOnAnotherThread());
}

TEST(SingleInstance, LockOfAPassThatDiedWithoutLettingGoCountsAsFree) {
    // The lock's owner ends without releasing it while the mutex lives on
    // (this process keeps the handle): the mutex is abandoned, as when a
    // program holding it is killed while another start has it open.
    std::unique_ptr<std::optional<SingleInstance>> orphan;
    std::thread([&orphan] { orphan = std::make_unique<std::optional<SingleInstance>>(SingleInstance::Take()); }).join();
    ASSERT_TRUE(orphan->has_value());
    EXPECT_TRUE(TakenOnAnotherThread());
}

// A second start while the pass is still starting, its window not made yet
// (as a close while its package runs leaves it: hidden): the start waits for
// the pass's word that the window exists, then shows it.
TEST(SingleInstance, ASecondStartWaitsForTheWindowOfAPassStillStarting) {
    const sys::UniqueHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const sys::UniqueHandle makeWindow(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool taken = false;
    bool shown = false;
    std::thread pass([&] {
        std::optional<SingleInstance> lock = SingleInstance::Take();
        taken = lock.has_value();
        ::SetEvent(held.Get());
        if (!taken) return;
        ::WaitForSingleObject(makeWindow.Get(), 10000);
        MainWindow window;  // hidden
        lock->MainWindowMade();
        // Serve the window until the second start's show arrives, at most 10 s.
        const ULONGLONG giveUpAt = ::GetTickCount64() + 10000;
        while (!(shown = ::IsWindowVisible(window.Handle()) != FALSE)) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= giveUpAt) break;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(giveUpAt - now), QS_ALLINPUT);
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        }
        ::ShowWindow(window.Handle(), SW_HIDE);
    });
    ::WaitForSingleObject(held.Get(), 10000);
    std::thread secondStart([] { BringRunningWindowForward(); });
    ::SetEvent(makeWindow.Get());
    secondStart.join();
    pass.join();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace dravenor::app
