/*
 * Measures recent throughput with a ring of byte counts, one per time slice. Start empties the
 * ring, Count adds to the current slice, and TooSlow compares the ring's sum with the required
 * amount; the latter two first let Advance clear the slices that time has moved into. FailsAt
 * predicts the verdict without changing the ring.
 */
#include "http/speed_guard.h"

#include <algorithm>
#include <numeric>

namespace dravenor::net {

SpeedGuard::SpeedGuard(std::uint32_t limitBytesPerSecond, int timeMilliseconds) noexcept
    : enabled_(limitBytesPerSecond > 0 && timeMilliseconds > 0) {
    if (!enabled_) return;
    // Multiplied in 64 bits and rounded down: 1 byte per second over 500 ms requires 0 bytes,
    // which no sum falls below.
    required_ = std::uint64_t{limitBytesPerSecond} * static_cast<std::uint64_t>(timeMilliseconds) / 1000;
    time_ = std::chrono::milliseconds(timeMilliseconds);
    // The floor of 1 ms keeps slice_ above zero, since it is a divisor later.
    slice_ = std::max<Clock::duration>(time_ / kSlices, std::chrono::milliseconds(1));
}

void SpeedGuard::Start(Clock::time_point now) noexcept {
    start_ = now;
    currentSlice_ = 0;
    counts_.fill(0);
}

void SpeedGuard::Advance(Clock::time_point now) noexcept {
    const std::int64_t slice = now <= start_ ? 0 : (now - start_) / slice_;
    // After a long pause every slice is empty: clear them once, not per slice.
    if (slice - currentSlice_ > static_cast<std::int64_t>(counts_.size())) {
        counts_.fill(0);
        currentSlice_ = slice;
    }
    while (currentSlice_ < slice) counts_[static_cast<std::size_t>(++currentSlice_) % counts_.size()] = 0;
}

void SpeedGuard::Count(std::uint64_t bytes, Clock::time_point now) noexcept {
    if (!enabled_) return;
    Advance(now);
    counts_[static_cast<std::size_t>(currentSlice_) % counts_.size()] += bytes;
}

bool SpeedGuard::TooSlow(Clock::time_point now) noexcept {
    if (!enabled_ || now - start_ < time_) return false;
    Advance(now);
    return std::accumulate(counts_.begin(), counts_.end(), std::uint64_t{0}) < required_;
}

SpeedGuard::Clock::time_point SpeedGuard::FailsAt(Clock::time_point now) const noexcept {
    if (!enabled_ || required_ == 0) return Clock::time_point::max();
    // At slice t the guard counts slices t-10 .. t. With no more bytes the
    // sum can only fall as the counted slices age out, one per slice.
    const std::int64_t nowSlice = now <= start_ ? 0 : (now - start_) / slice_;
    const auto window = static_cast<std::int64_t>(counts_.size()) - 1;
    // Ends at the latest when the window has left currentSlice_ behind: with currentSlice_ 3,
    // slice 14 counts from 4, so the sum is 0.
    for (std::int64_t slice = std::max(nowSlice, currentSlice_);; ++slice) {
        std::uint64_t sum = 0;
        const std::int64_t oldest = std::max<std::int64_t>({slice - window, currentSlice_ - window, 0});
        for (std::int64_t counted = oldest; counted <= currentSlice_; ++counted)
            sum += counts_[static_cast<std::size_t>(counted) % counts_.size()];
        if (sum < required_) return std::max({now, start_ + time_, start_ + slice * slice_});
    }
}

}  // namespace dravenor::net
