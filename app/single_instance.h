#pragma once
// One update pass per logon session. Two passes on one install folder would
// fetch the same package twice and could run two packages over the same
// pattern files, so a start while a pass runs hands the user the running
// window instead. The Windows convention for such tools: a named mutex in the
// session's namespace ("Local\..."), taken before the program touches
// anything else and released as soon as the pass ends, before its error box:
// a box that nobody answers (a failure at night) must not hold back the next
// start's pass. That start makes the earlier process step aside, so that the
// program never shows more than one error box.
#include <windows.h>

#include <optional>

#include "sys/unique_handle.h"

namespace dravenor::app {

// Held for as long as this process runs its pass; released when destroyed,
// which must happen on the thread that took it (a mutex is its thread's).
class SingleInstance {
public:
    // The lock of this session's pass, or none when another process holds
    // it. A lock left by a process that was killed counts as free.
    static std::optional<SingleInstance> Take();

    SingleInstance(SingleInstance&&) noexcept = default;
    // No assignment: the lock it replaced would be closed unreleased.
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

private:
    explicit SingleInstance(sys::UniqueHandle mutex) noexcept : mutex_(std::move(mutex)) {}
    sys::UniqueHandle mutex_;
};

// The name of the lock; other tools may look for it.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Local\\Kestrum.DravenorUpdate.OnePassPerSession";

// Restores the running pass's window if it is minimised, shows it again if a
// close while its package runs hid it, and brings it to the foreground: the
// user who just started the program asked for it. Waits a little for the
// window of a pass that is itself still starting.
void BringRunningWindowForward() noexcept;

// For a start that took the lock: every other process of the program in this
// session has finished its pass and at most still shows its error box. Each
// is asked to close its box and its window, as a user would (it then ends
// with exit code 1), and waited for, a few seconds at most, so that the new
// pass's own box can never be the second one on the screen.
void StepAsideFinishedPasses() noexcept;

}  // namespace dravenor::app
