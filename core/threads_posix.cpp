/*
 * Runs work on detached threads, and waits with poll for an object and a stop together. The
 * deadline is fixed once on entry, so a wait that is interrupted and resumed does not grow longer.
 */
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/threads.h"

namespace dravenor::core {

UniqueThread StartThread(std::function<void()> work) {
    std::thread(std::move(work)).detach();
    return {};
}

WaitEnd WaitForSignalOrStop(SystemWaitable object, int timeoutMilliseconds, const Cancellation& cancel) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 0));
    pollfd entries[2] = {{object.descriptor, object.events, 0}, {cancel.Waitable(), POLLIN, 0}};
    // The stop's entry is second, so a count of 1 leaves it out when there is no stop to wait for.
    const nfds_t count = cancel.Waitable() != kNoStopWaitable ? 2 : 1;
    for (;;) {
        if (cancel.StopRequested()) return WaitEnd::kStopped;
        int wait = -1;
        if (timeoutMilliseconds >= 0) {
            // Rounded up: with 0.4 ms left, poll gets 1, not 0, which could report the timeout
            // before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        const int ready = ::poll(entries, count, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;  // a signal, not the end of the wait
            return WaitEnd::kFailed;
        }
        if (count == 2 && entries[1].revents != 0) return WaitEnd::kStopped;
        if (entries[0].revents != 0) return WaitEnd::kReady;
        if (ready == 0 && wait >= 0) return WaitEnd::kTimedOut;
    }
}

}  // namespace dravenor::core
