#include "ui/worker_wait.h"

#include <windows.h>
#include <process.h>

#include <exception>

#include "sys/unique_handle.h"

namespace dravenor::ui {
namespace {

struct Job {
    const std::function<void()>& work;
    std::exception_ptr failure;
};

unsigned __stdcall RunJob(void* argument) {
    Job& job = *static_cast<Job*>(argument);
    try {
        job.work();
    } catch (...) {
        job.failure = std::current_exception();
    }
    return 0;
}

}  // namespace

void RunOnWorker(const std::function<void()>& work, const std::function<void()>& whileWaiting) {
    Job job{work, nullptr};
    // _beginthreadex rather than CreateThread, so that the C runtime knows the thread.
    const sys::UniqueHandle thread(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &RunJob, &job, 0, nullptr)));
    if (!thread) {
        work();  // no thread to be had: the work is done all the same, only the window waits
        return;
    }
    try {
        while (::WaitForSingleObject(thread.Get(), 50) == WAIT_TIMEOUT) whileWaiting();
    } catch (...) {
        // Given up: the work borrows from the caller's frame, so it must end first.
        ::WaitForSingleObject(thread.Get(), INFINITE);
        throw;
    }
    ::WaitForSingleObject(thread.Get(), INFINITE);  // the wait itself failed: the work still ends first
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace dravenor::ui
