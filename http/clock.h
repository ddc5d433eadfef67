#pragma once
// The time the HTTP client's limits are measured in (read timeout, connect
// timeout, the slow-transfer rule, the transfers' total time), handed in by
// the client's owner so that the rules are tested without waiting for them.
// The product passes the steady clock: no change of the system's time moves it.
#include <chrono>

namespace dravenor::net {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() const noexcept = 0;
};

// std::chrono::steady_clock.
const Clock& SteadyClock() noexcept;

}  // namespace dravenor::net
