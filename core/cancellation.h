#pragma once
// The cancel path of the update pass, in one place. The pass runs on a
// worker thread; the window's thread asks for the stop (a close request) and
// returns at once. Every blocking wait of the pass observes the stop without
// polling: a wait on a socket, a thread or a process adds the stop's waitable
// object to its own wait (one WaitForMultipleObjects on Windows, one poll
// elsewhere); a wait on a condition variable registers a callback on the
// stop's token. A wait that sees the stop ends its work with UpdateCancelled;
// every layer lets it pass, and the program's owner of the pass turns it into
// its exit code.
#include <stop_token>

namespace dravenor::core {

#ifdef _WIN32
using StopWaitable = void*;  // a manual-reset event (HANDLE), signalled by the stop
inline const StopWaitable kNoStopWaitable = nullptr;
#else
using StopWaitable = int;  // a file descriptor that turns readable at the stop
inline constexpr StopWaitable kNoStopWaitable = -1;
#endif

class Cancellation;

// The owner's side: one stop request, asked for from any thread, once.
// Throws std::system_error when the system gives no event for it.
class StopSource {
public:
    StopSource();
    ~StopSource();
    StopSource(const StopSource&) = delete;
    StopSource& operator=(const StopSource&) = delete;

    // Idempotent; wakes every wait that observes it. Never fails.
    void RequestStop() noexcept;
    bool StopRequested() const noexcept { return stop_.stop_requested(); }
    // What the pass's waits are handed; valid while this source lives.
    Cancellation Token() const noexcept;

private:
    friend class Cancellation;
    std::stop_source stop_;
    StopWaitable waitable_ = kNoStopWaitable;
#ifndef _WIN32
    int writeEnd_ = -1;  // the pipe's other end: one byte written at the stop
#endif
};

// The waits' side: a small copyable view of a StopSource, or of nothing
// (default-constructed: work that nobody can stop).
class Cancellation {
public:
    Cancellation() noexcept = default;

    bool StopRequested() const noexcept { return source_ != nullptr && source_->StopRequested(); }
    // Throws UpdateCancelled when the stop was requested: for the points
    // between waits (after a move of the gauge, before a package starts).
    void Checkpoint() const;
    // Signalled (Windows) or readable (elsewhere) once the stop is
    // requested, for a wait that adds it to the objects it waits on;
    // kNoStopWaitable when nothing can stop this work.
    StopWaitable Waitable() const noexcept { return source_ != nullptr ? source_->waitable_ : kNoStopWaitable; }
    // For std::stop_callback: a wait on a condition variable wakes through it.
    std::stop_token StopToken() const noexcept {
        return source_ != nullptr ? source_->stop_.get_token() : std::stop_token{};
    }

private:
    friend class StopSource;
    explicit Cancellation(const StopSource& source) noexcept : source_(&source) {}
    const StopSource* source_ = nullptr;
};

inline Cancellation StopSource::Token() const noexcept { return Cancellation(*this); }

}  // namespace dravenor::core
