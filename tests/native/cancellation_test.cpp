// The stop request: its token, its checkpoint and its waitable object, which
// a wait on another thread adds to its own wait and which wakes it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/cancellation.h"
#include "core/exception.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

namespace dravenor::core {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the waitable object is signalled within the time: the wait a
// socket or thread wait makes on it, on this system.
bool Signalled(StopWaitable waitable, int timeoutMilliseconds) {
#ifdef _WIN32
    return ::WaitForSingleObject(waitable, static_cast<DWORD>(timeoutMilliseconds)) == WAIT_OBJECT_0;
#else
    pollfd entry{waitable, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMilliseconds) == 1 && (entry.revents & POLLIN) != 0;
#endif
}

TEST(Cancellation, WithoutASourceNothingStopsAndThereIsNothingToWaitFor) {
    const Cancellation nobodyWatches;
    EXPECT_FALSE(nobodyWatches.StopRequested());
    EXPECT_NO_THROW(nobodyWatches.Checkpoint());
    EXPECT_EQ(nobodyWatches.Waitable(), kNoStopWaitable);
    EXPECT_FALSE(nobodyWatches.StopToken().stop_possible());
}

TEST(Cancellation, BeforeTheStopNothingIsSignalled) {
    const StopSource stop;
    const Cancellation cancel = stop.Token();
    EXPECT_FALSE(cancel.StopRequested());
    EXPECT_NO_THROW(cancel.Checkpoint());
    ASSERT_NE(cancel.Waitable(), kNoStopWaitable);
    EXPECT_FALSE(Signalled(cancel.Waitable(), 0));
    EXPECT_TRUE(cancel.StopToken().stop_possible());
    EXPECT_FALSE(cancel.StopToken().stop_requested());
}

TEST(Cancellation, TheStopReachesEveryViewAndStaysSignalled) {
    StopSource stop;
    const Cancellation first = stop.Token();
    const Cancellation copy = first;
    stop.RequestStop();
    stop.RequestStop();  // a second close request changes nothing
    for (const Cancellation& cancel : {first, copy, stop.Token()}) {
        EXPECT_TRUE(cancel.StopRequested());
        EXPECT_THROW(cancel.Checkpoint(), UpdateCancelled);
        EXPECT_TRUE(cancel.StopToken().stop_requested());
        // Every later wait finds it at once, not only the first.
        EXPECT_TRUE(Signalled(cancel.Waitable(), 0));
        EXPECT_TRUE(Signalled(cancel.Waitable(), 0));
    }
}

TEST(Cancellation, AStopFromAnotherThreadWakesAWaitAtOnce) {
    StopSource stop;
    Clock::time_point requested{};
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        requested = Clock::now();
        stop.RequestStop();
    });
    const bool woke = Signalled(stop.Token().Waitable(), 10000);
    const Clock::time_point woken = Clock::now();
    closing.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(std::chrono::duration<double>(woken - requested).count(), 0.1);
    // The token is set before the object: a woken wait finds the stop requested.
    EXPECT_TRUE(stop.StopRequested());
}

TEST(Cancellation, AStopCallbackOnTheTokenRunsAtTheStop) {
    StopSource stop;
    bool called = false;
    const std::stop_callback wake(stop.Token().StopToken(), [&] { called = true; });
    EXPECT_FALSE(called);
    stop.RequestStop();
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace dravenor::core
