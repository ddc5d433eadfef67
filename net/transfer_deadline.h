#pragma once
// The total time one download may take, its HEAD and its GET together. The
// read timeout bounds each silence and the slow-transfer rule a trickle's
// average; a server that stays just above both (a 64 MiB answer at 1100 bytes
// per second) would still hold the pass for a day. Past the deadline a
// download fails as a silent server does. Time is handed in, so the rule is
// tested without sleeping.
#include <chrono>

namespace dravenor::net {

class TransferDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // 0 or less: no deadline.
    explicit TransferDeadline(int limitMilliseconds) noexcept;

    // A download starts now. Before the first start nothing is limited.
    void Start(Clock::time_point now) noexcept;
    // Whether the time of the download started last is up.
    bool Passed(Clock::time_point now) const noexcept;
    // The longest a wait that starts now may last: `waitMilliseconds` (0 or
    // less: no limit of its own) cut to the time the download has left,
    // rounded up to a whole millisecond; 0 once the time is up.
    int Bound(int waitMilliseconds, Clock::time_point now) const noexcept;

private:
    bool limited_;
    Clock::duration limit_{};
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace dravenor::net
