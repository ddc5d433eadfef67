#pragma once
// The total time a client's transfers may take, from the start of its first
// request: a client serves one pass, so the version file's download and the
// package's share one limit. The read timeout bounds each silence and the
// slow-transfer rule a trickle's average; a server that stays just above both
// (a 64 MiB answer at 1100 bytes per second) would still hold the pass for a
// day, and two such downloads for twice as long. Past the deadline a transfer
// fails as a silent server does. Time is handed in, so the rule is tested
// without sleeping.
#include <chrono>

namespace dravenor::net {

class TransferDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // 0 or less: no deadline.
    explicit TransferDeadline(int limitMilliseconds) noexcept;

    // A transfer starts now. The first start sets the deadline; later ones
    // keep it. Before the first start nothing is limited.
    void Start(Clock::time_point now) noexcept;
    // Whether the time is up.
    bool Passed(Clock::time_point now) const noexcept { return now >= deadline_; }
    // The moment it is up, for a wait whose timeout is the nearest of its
    // limits; Clock::time_point::max() when nothing limits the transfers.
    Clock::time_point At() const noexcept { return deadline_; }

private:
    bool limited_;
    Clock::duration limit_{};
    Clock::time_point deadline_ = Clock::time_point::max();
};

// A wait's timeout for Socket::Wait from `now` until `until`, the nearest of
// its limits: -1 (no limit) for Clock::time_point::max(), else the time left
// rounded up to a whole millisecond (a wait cut short would only wait again),
// 0 once it is past, at most INT_MAX.
int WaitTimeoutUntil(TransferDeadline::Clock::time_point until, TransferDeadline::Clock::time_point now) noexcept;

}  // namespace dravenor::net
