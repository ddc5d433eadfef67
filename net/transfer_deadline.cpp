/*
 * Turns a time limit into a fixed end point when a download starts, then cuts each wait to what is
 * left before it.
 */
#include "net/transfer_deadline.h"

#include <algorithm>

namespace dravenor::net {

TransferDeadline::TransferDeadline(int limitMilliseconds) noexcept
    : limited_(limitMilliseconds > 0), limit_(std::chrono::milliseconds(std::max(limitMilliseconds, 0))) {}

void TransferDeadline::Start(Clock::time_point now) noexcept { deadline_ = now + limit_; }

bool TransferDeadline::Passed(Clock::time_point now) const noexcept { return limited_ && now >= deadline_; }

int TransferDeadline::Bound(int waitMilliseconds, Clock::time_point now) const noexcept {
    if (!limited_) return waitMilliseconds;
    if (Passed(now)) return 0;
    // Rounded up: a wait cut to 0 would read as "no limit" to the waits.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
    // Before the first Start the deadline is the clock's maximum, whose milliseconds overflow an
    // int; the cut keeps the cast in range.
    const int leftMilliseconds = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    return waitMilliseconds > 0 ? std::min(waitMilliseconds, leftMilliseconds) : leftMilliseconds;
}

}  // namespace dravenor::net
