#pragma once
// The program's threads and its two kinds of wait, written once.
//
// A thread: StartThread. On Windows it is a plain system thread started with
// _beginthreadex (so that the C runtime knows it), not a std::thread: a
// std::thread detached right after its start sometimes never ran its function
// there, and the program under Wine waited for ever on a lookup whose thread
// had been created but not started (about once in a thousand starts).
// Closing a thread's handle leaves the thread running on Windows and Wine
// alike, so a thread nobody waits for rests on that alone.
//
// A wait for a system object or the stop: WaitForSignalOrStop, one blocking
// system wait on both together (WaitForMultipleObjects on Windows, poll
// elsewhere), no polling. Sockets and processes wait through it.
//
// A wait for a worker's result or the stop: WorkerResult (core/worker_result.h).
//
// docs/design.md lists every thread and every wait of the program.
#include <functional>

#include "core/cancellation.h"
#include "core/unique_resource.h"

namespace dravenor::core {

#ifdef _WIN32
void CloseThreadHandle(void* handle) noexcept;
// The thread's handle, signalled when the thread ends; closing it leaves the
// thread running.
using UniqueThread = UniqueResource<void*, &CloseThreadHandle>;
#else
// The native build never waits for a thread's end: nothing to own.
struct UniqueThread {};
#endif

// Runs `work` on a new thread. Throws std::system_error (errno's code) when
// the system cannot start one.
UniqueThread StartThread(std::function<void()> work);

// How a wait ended. kFailed only from WaitForSignalOrStop, when the system's
// wait itself failed (GetLastError or errno says why).
enum class WaitEnd { kReady, kTimedOut, kStopped, kFailed };

#ifdef _WIN32
using SystemWaitable = void*;  // a HANDLE, ready once signalled
#else
// A descriptor, ready once poll reports any of `events` on it, or an error or
// hang-up (the next call on it says which).
struct SystemWaitable {
    int descriptor = -1;
    short events = 0;
};
#endif

// Waits until `object` is ready (kReady), the stop of `cancel` is requested
// (kStopped, also when it already was), or `timeoutMilliseconds` have passed
// (kTimedOut; negative: no limit). When the object and the stop come
// together, the stop wins. A default Cancellation makes a wait that the stop
// does not end.
WaitEnd WaitForSignalOrStop(SystemWaitable object, int timeoutMilliseconds, const Cancellation& cancel) noexcept;

}  // namespace dravenor::core
