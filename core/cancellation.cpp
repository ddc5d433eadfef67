#include "core/cancellation.h"

#include <algorithm>

#include "core/exception.h"

namespace dravenor::core {

SlicedWait::SlicedWait(int totalMilliseconds, Clock::time_point now) noexcept
    : limited_(totalMilliseconds > 0), deadline_(now + std::chrono::milliseconds(totalMilliseconds)) {}

int SlicedWait::NextSlice(Clock::time_point now) noexcept {
    if (!limited_) return kSliceMilliseconds;
    left_ = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
    slice_ = static_cast<int>(std::clamp<long long>(left_, 0, kSliceMilliseconds));
    return slice_;
}

void Cancellation::Checkpoint() const {
    if (keepAlive_) keepAlive_();
    if (token_.stop_requested()) throw UpdateCancelled();
}

bool Cancellation::WaitInSlices(int totalMilliseconds, const WaitSlice& slice) const {
    return WaitInSlices(totalMilliseconds, slice, [] { return Clock::now(); });
}

bool Cancellation::WaitInSlices(int totalMilliseconds, const WaitSlice& slice, const Now& now) const {
    for (SlicedWait wait(totalMilliseconds, now());;) {
        if (slice(wait.NextSlice(now()))) return true;
        if (wait.TimeIsUp()) return false;
        Checkpoint();
    }
}

}  // namespace dravenor::core
