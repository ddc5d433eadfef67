#pragma once
// The slow-transfer rule: a server that keeps a request alive with a trickle
// of bytes, each just inside the read timeout, must not hold the pass for
// days. The guard fails a transfer that has moved fewer than limit x time
// bytes over the last `time` (at least; it looks back up to a tenth longer).
// Time is handed in, so the rule is tested without sleeping.
#include <array>
#include <chrono>
#include <cstdint>

namespace dravenor::net {

class SpeedGuard {
public:
    using Clock = std::chrono::steady_clock;

    // A limit or time of 0 (or less) never fails.
    SpeedGuard(std::uint32_t limitBytesPerSecond, int timeMilliseconds) noexcept;

    // A new transfer starts now: nothing counted, no verdict before `time` has passed.
    void Start(Clock::time_point now) noexcept;
    void Count(std::uint64_t bytes, Clock::time_point now) noexcept;
    bool TooSlow(Clock::time_point now) noexcept;
    // The first moment from `now` on at which TooSlow says so when nothing
    // more arrives: the longest a wait for the next bytes may last before the
    // rule ends it. Clock::time_point::max() when the rule never fails.
    Clock::time_point FailsAt(Clock::time_point now) const noexcept;

private:
    static constexpr std::size_t kSlices = 10;
    void Advance(Clock::time_point now) noexcept;

    bool enabled_;
    std::uint64_t required_ = 0;  // bytes a transfer must move per `time`
    Clock::duration time_{};
    Clock::duration slice_{};
    Clock::time_point start_{};
    std::int64_t currentSlice_ = 0;
    // Bytes per slice of time/10, the current slice and the ten before it.
    std::array<std::uint64_t, kSlices + 1> counts_{};
};

}  // namespace dravenor::net
