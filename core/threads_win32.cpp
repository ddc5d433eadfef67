#include <windows.h>
#include <process.h>

#include <memory>
#include <system_error>

#include "core/threads.h"

namespace dravenor::core {
namespace {

unsigned __stdcall RunWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

}  // namespace

void CloseThreadHandle(void* handle) noexcept { ::CloseHandle(handle); }

UniqueThread StartThread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &RunWork, owned.get(), 0, nullptr);
    if (thread == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
    owned.release();  // the thread owns its work now
    return UniqueThread(reinterpret_cast<HANDLE>(thread));
}

WaitEnd WaitForSignalOrStop(SystemWaitable object, int timeoutMilliseconds, const Cancellation& cancel) noexcept {
    if (cancel.StopRequested()) return WaitEnd::kStopped;
    const HANDLE stop = cancel.Waitable();
    const HANDLE objects[2] = {stop, object};
    // The stop first: of two signalled objects the wait reports the first.
    const DWORD count = stop != nullptr ? 2 : 1;
    const HANDLE* first = stop != nullptr ? objects : objects + 1;
    const DWORD limit = timeoutMilliseconds < 0 ? INFINITE : static_cast<DWORD>(timeoutMilliseconds);
    const DWORD result = ::WaitForMultipleObjects(count, first, FALSE, limit);
    if (result == WAIT_TIMEOUT) return WaitEnd::kTimedOut;
    if (result == WAIT_OBJECT_0 + count - 1) return WaitEnd::kReady;
    if (result == WAIT_OBJECT_0) return WaitEnd::kStopped;  // with two objects: the stop's
    // WAIT_ABANDONED_* needs a mutex, which none of our waits is given.
    return WaitEnd::kFailed;
}

}  // namespace dravenor::core
