#pragma once
// Work that blocks for as long as it likes (a name lookup, a proxy lookup, a
// signature check), run on a thread of its own while its caller waits for
// its result, the stop, or a time limit, whichever comes first.
//
// The caller and the worker share the result; the worker may outlive the
// caller's wait, and then finishes on its own. A result that has arrived by
// the time its owner lets go is destroyed by the owner, on the owner's
// thread (a checked package's file is closed before the pass deletes it);
// one that arrives later is dropped by the worker. Work that can be ended
// early takes a std::stop_token: it is asked to stop once its owner lets go
// (the caller gave up waiting), so that nothing it started outlives the
// wait for long. The wait is a condition variable's, which the stop's token
// wakes: no polling.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/cancellation.h"
#include "core/threads.h"

namespace dravenor::core {

template <class T>
class WorkerResult {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `work` (a callable returning T, taking nothing or the
    // std::stop_token that its owner's letting go requests) on a thread of
    // its own (StartThread; std::system_error when none can be started). An
    // exception it throws is the result, thrown again by Take.
    template <class Work>
    static WorkerResult Start(Work work) {
        WorkerResult started;
        StartThread([shared = started.shared_, work = std::move(work)]() mutable {
            std::optional<T> value;
            std::exception_ptr failure;
            try {
                if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
                    value.emplace(work(shared->abandoned.get_token()));
                } else {
                    value.emplace(work());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(shared->mutex);
                if (value) shared->value.emplace(std::move(*value));
                shared->failure = failure;
                shared->finished = true;
            }
            shared->arrived.notify_all();
        });
        return started;
    }

    WorkerResult(WorkerResult&&) noexcept = default;
    WorkerResult& operator=(WorkerResult&&) = delete;
    WorkerResult(const WorkerResult&) = delete;
    WorkerResult& operator=(const WorkerResult&) = delete;
    ~WorkerResult() {
        if (!shared_) return;
        shared_->abandoned.request_stop();  // a worker still at work ends early where it can
        std::optional<T> arrived;
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->finished && shared_->value) {
                arrived.emplace(std::move(*shared_->value));
                shared_->value.reset();
            }
        }
    }  // `arrived` goes here, outside the lock

    // Until the result is there (kReady), the stop of `cancel` is requested
    // (kStopped, also when it already was, and when the result came too), or
    // `giveUpAt` has come (kTimedOut; by default no limit). Never kFailed.
    WaitEnd Wait(const Cancellation& cancel, Clock::time_point giveUpAt = Clock::time_point::max()) {
        std::unique_lock lock(shared_->mutex);
        const auto finished = [this] { return shared_->finished; };
        // No timed wait toward the clock's end of time: its arithmetic would overflow.
        const bool arrived = giveUpAt == Clock::time_point::max()
                                 ? shared_->arrived.wait(lock, cancel.StopToken(), finished)
                                 : shared_->arrived.wait_until(lock, cancel.StopToken(), giveUpAt, finished);
        if (cancel.StopRequested()) return WaitEnd::kStopped;
        return arrived ? WaitEnd::kReady : WaitEnd::kTimedOut;
    }

    // After a wait that gave kReady: the result, or the work's exception
    // thrown again on this thread. Once.
    T Take() {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->failure) std::rethrow_exception(std::exchange(shared_->failure, nullptr));
        return std::move(*shared_->value);
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any arrived;
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr failure;
        std::stop_source abandoned;
    };

    WorkerResult() : shared_(std::make_shared<Shared>()) {}

    std::shared_ptr<Shared> shared_;
};

}  // namespace dravenor::core
