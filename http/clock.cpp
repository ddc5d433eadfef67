/*
 * Hands out one shared clock without state, built on the first call and reused by later ones.
 */
#include "http/clock.h"

namespace dravenor::net {
namespace {

class SystemSteadyClock final : public Clock {
public:
    TimePoint Now() const noexcept override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& SteadyClock() noexcept {
    static const SystemSteadyClock clock;
    return clock;
}

}  // namespace dravenor::net
