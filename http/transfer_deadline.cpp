/*
 * Turns a limit into a fixed moment and a moment back into a wait timeout, with time_point::max()
 * meaning no limit in both directions.
 */
#include "http/transfer_deadline.h"

#include <algorithm>
#include <climits>

namespace dravenor::net {

TransferDeadline::TransferDeadline(int limitMilliseconds) noexcept
    : limited_(limitMilliseconds > 0), limit_(std::chrono::milliseconds(std::max(limitMilliseconds, 0))) {}

void TransferDeadline::Start(Clock::time_point now) noexcept {
    // The max() value also marks a deadline not yet set, so a second Start changes nothing.
    if (limited_ && deadline_ == Clock::time_point::max()) deadline_ = now + limit_;
}

int WaitTimeoutUntil(TransferDeadline::Clock::time_point until, TransferDeadline::Clock::time_point now) noexcept {
    if (until == TransferDeadline::Clock::time_point::max()) return -1;
    if (until <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace dravenor::net
