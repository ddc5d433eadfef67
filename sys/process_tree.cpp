#include "sys/process_tree.h"

#include "core/threads.h"
#include "sys/process.h"

namespace dravenor::sys {
namespace {

// How long ending a tree may take before its owner gives up waiting: the
// system ends a job's processes within a fraction of a second.
constexpr DWORD kEndWaitMs = 10000;

// A job that reports to `port`.
bool MakeJob(UniqueHandle& job, UniqueHandle& port) noexcept {
    job = UniqueHandle(::CreateJobObjectW(nullptr, nullptr));
    port = UniqueHandle(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (!job || !port) return false;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.Get(), port.Get()};
    return ::SetInformationJobObject(job.Get(), JobObjectAssociateCompletionPortInformation, &association,
                                     sizeof association);
}

}  // namespace

ProcessTree ProcessTree::Start(const std::string& path, int showCommand) {
    ProcessTree tree;
    const bool jobMade = MakeJob(tree.job_, tree.port_);
    // Suspended until it is in the job, so that no child it starts can be
    // outside it.
    const std::optional<PROCESS_INFORMATION> started = CreateProgramProcess(path, showCommand, CREATE_SUSPENDED);
    if (!started) {
        tree.startError_ = ::GetLastError();
        return tree;
    }
    const UniqueHandle thread(started->hThread);
    tree.process_ = UniqueHandle(started->hProcess);
    if (!jobMade || !::AssignProcessToJobObject(tree.job_.Get(), tree.process_.Get())) {
        // Windows before 8 allows no job inside another one (a scheduled task
        // runs in one): the tree is then the one process, still bounded by
        // the wait's limit.
        tree.job_.Reset();
        tree.port_.Reset();
    }
    ::ResumeThread(thread.Get());
    return tree;
}

ProcessTree::Wait ProcessTree::WaitForEnd(std::uint32_t limitMs) noexcept {
    if (!port_) {
        // The package's run is no wait a stop cuts short (update/platform.h).
        switch (core::WaitForSignalOrStop(process_.Get(), static_cast<int>(limitMs), core::Cancellation{})) {
        case core::WaitEnd::kReady:
            return Wait::kEnded;
        case core::WaitEnd::kTimedOut:
            return Wait::kTimedOut;
        default:
            return Wait::kFailed;
        }
    }
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        if (!::GetQueuedCompletionStatus(port_.Get(), &message, &key, &detail, left)) {
            return ::GetLastError() == WAIT_TIMEOUT ? Wait::kTimedOut : Wait::kFailed;
        }
        // The other messages (a process started, one ended) only lead up to it.
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) return Wait::kEnded;
    }
}

void ProcessTree::End() noexcept {
    if (!port_) {
        EndProcess(process_.Get(), kEndWaitMs);
        return;
    }
    ::TerminateJobObject(job_.Get(), ERROR_PROCESS_ABORTED);
    WaitForEnd(kEndWaitMs);
}

std::uint32_t ProcessTree::ExitCode() const noexcept {
    DWORD code = 0;
    ::GetExitCodeProcess(process_.Get(), &code);
    return code;
}

}  // namespace dravenor::sys
