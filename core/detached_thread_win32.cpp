#include <windows.h>
#include <process.h>

#include <memory>
#include <system_error>

#include "core/detached_thread.h"

namespace dravenor::core {
namespace {

unsigned __stdcall RunWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

}  // namespace

void RunDetached(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // _beginthreadex rather than CreateThread, so that the C runtime knows the thread.
    const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &RunWork, owned.get(), 0, nullptr);
    if (thread == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
    owned.release();  // the thread owns its work now
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

}  // namespace dravenor::core
