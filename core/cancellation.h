#pragma once
// The cancel path of the update pass, in one place. A pass runs as one
// blocking call on the window's thread; while it waits (name lookup, connect,
// answer data, a check on a worker thread) or moves the gauge, it stops at a
// checkpoint at least every kSliceMilliseconds. A checkpoint first runs the
// keep-alive (the owner's window is served there, and a close request taken
// there asks for the stop), then ends the work with UpdateCancelled once a
// stop was requested. Every layer lets UpdateCancelled pass; the program's
// owner of the pass turns it into its exit code.
//
// The keep-alive and the checkpoints run on the waiting thread only; the stop
// may be requested from any thread.
#include <chrono>
#include <functional>
#include <stop_token>

namespace dravenor::core {

// A wait of a total time cut into slices of at most kSliceMilliseconds: each
// slice's length, and whether the time is up after it. Time is handed in, as
// to the slow-transfer rule, so the slicing is tested without sleeping.
class SlicedWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSliceMilliseconds = 100;

    // 0 or less: no limit of ours, every slice is a whole one.
    SlicedWait(int totalMilliseconds, Clock::time_point now) noexcept;
    int NextSlice(Clock::time_point now) noexcept;
    // Whether the slice NextSlice gave last reaches the end of the total.
    bool TimeIsUp() const noexcept { return limited_ && left_ <= slice_; }

private:
    bool limited_;
    Clock::time_point deadline_;
    long long left_ = 0;
    int slice_ = 0;
};

class Cancellation {
public:
    using KeepAlive = std::function<void()>;
    using Clock = SlicedWait::Clock;
    using Now = std::function<Clock::time_point()>;
    // What one slice of a wait does: waits at most the given milliseconds
    // for its event and says whether it came.
    using WaitSlice = std::function<bool(int sliceMilliseconds)>;
    static constexpr int kSliceMilliseconds = SlicedWait::kSliceMilliseconds;

    // Never stopped, nothing kept alive: work that nobody watches.
    Cancellation() = default;
    Cancellation(std::stop_token token, KeepAlive keepAlive)
        : token_(std::move(token)), keepAlive_(std::move(keepAlive)) {}

    // Runs the keep-alive, then throws UpdateCancelled when the stop was requested.
    void Checkpoint() const;
    bool StopRequested() const noexcept { return token_.stop_requested(); }

    // Runs `slice` until its event comes, with a checkpoint after each slice
    // that ended without it. `totalMilliseconds` (0 or less: none) bounds the
    // wait: false when the time ran out, with no checkpoint after the last slice.
    bool WaitInSlices(int totalMilliseconds, const WaitSlice& slice) const;
    // The same on the given clock.
    bool WaitInSlices(int totalMilliseconds, const WaitSlice& slice, const Now& now) const;

private:
    std::stop_token token_;
    KeepAlive keepAlive_;
};

}  // namespace dravenor::core
