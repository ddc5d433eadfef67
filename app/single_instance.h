#pragma once
// One update pass per machine. Two passes on one install folder (a task in
// session 0 beside a user's start, or two users' starts) would fetch the
// same package twice and could run two packages over the same pattern files,
// or one pass's clean-up could delete the other's fresh download. So a start
// while a pass runs ends at once, in its own session handing the user the
// running window. The Windows convention for such tools: a named mutex in the
// machine's namespace ("Global\..."; the program runs elevated), taken
// before the program touches anything else and released as soon as the pass
// ends, before its error box: a box that nobody answers (a failure at night)
// must not hold back the next start's pass. That start makes the earlier
// process step aside, so that the program never shows more than one error
// box. Beside the mutex the holder keeps a record of itself (process,
// session, since when), so that a start that finds the lock taken can say in
// the event log who holds it: a stuck pass shows there.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "sys/unique_handle.h"

namespace dravenor::app {

// Held for as long as this process runs its pass; released when destroyed,
// which must happen on the thread that took it (a mutex is its thread's).
class SingleInstance {
public:
    // The lock of the machine's pass, or none when another process holds
    // it. A lock left by a process that was killed counts as free. The
    // holder's record names this process from then on.
    static std::optional<SingleInstance> Take();

    // Tells a later start, which waits for it, that this pass's main window
    // exists and can be brought forward. Without the event (no rights to
    // it, say) that start finds the window when its wait is over.
    void MainWindowMade() noexcept;

    SingleInstance(SingleInstance&&) noexcept = default;
    // No assignment: the lock it replaced would be closed unreleased.
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

private:
    explicit SingleInstance(sys::UniqueHandle mutex) noexcept : mutex_(std::move(mutex)) {}
    sys::UniqueHandle mutex_;
    sys::UniqueHandle record_;      // the holder's record, kept while this process runs
    sys::UniqueHandle windowMade_;  // set once the main window exists, kept while the lock is
};

// The names of the lock and of its holder's record; other tools may look for them.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Global\\Kestrum.DravenorUpdate.OnePass";
inline constexpr wchar_t kPassHolderRecordName[] = L"Global\\Kestrum.DravenorUpdate.OnePass.Holder";
// Set by the lock's holder once its main window exists; a start in the same
// session that finds the lock taken waits on it for the window.
inline constexpr wchar_t kMainWindowMadeEventName[] = L"Local\\Kestrum.DravenorUpdate.OnePass.Window";

// What the holder of the lock writes of itself: its process id, its session
// and when it took the lock (a FILETIME, UTC).
struct PassHolder {
    std::uint32_t processId = 0;
    std::uint32_t sessionId = 0;
    std::uint64_t since = 0;
};

// The running pass's holder as its record says, when there is one.
std::optional<PassHolder> ReadPassHolder() noexcept;
// Whether the holder runs its pass in this process's session.
bool InThisSession(const PassHolder& holder) noexcept;

// Restores the running pass's window if it is minimised, shows it again if a
// close while its package runs hid it, and brings it to the foreground: the
// user who just started the program asked for it. Waits a little (without
// polling: for the holder's kMainWindowMadeEventName) for the window of a
// pass that is itself still starting.
void BringRunningWindowForward() noexcept;

// For a start that took the lock: every other process of the program in this
// session has finished its pass and at most still shows its error box. Each
// is asked to close its box and its window, as a user would (it then ends
// with exit code 1), and waited for, a few seconds at most, so that the new
// pass's own box can never be the second one on the screen.
void StepAsideFinishedPasses() noexcept;

}  // namespace dravenor::app
