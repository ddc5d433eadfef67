#pragma once
// One update pass per logon session. Two passes on one install folder would
// fetch the same package twice and could run two packages over the same
// pattern files, so a second start hands the user the running window instead.
// The Windows convention for such tools: a named mutex in the session's
// namespace ("Local\..."), taken before the program touches anything else.
#include <windows.h>

#include <optional>

#include "sys/unique_handle.h"

namespace dravenor::app {

// Held for as long as this process runs its pass; released when destroyed.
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

// Restores the running pass's window if it is minimised and brings it to the
// foreground: the user who just started the program asked for it. Waits a
// little for the window of a pass that is itself still starting.
void BringRunningWindowForward() noexcept;

}  // namespace dravenor::app
