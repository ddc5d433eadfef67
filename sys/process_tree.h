#pragma once
// A program started with every process it goes on to start: its tree. A
// self-extractor often starts a child (from its own file) and ends at once,
// and the child installs; a program that never ends must not hold whoever
// waits for it for ever. So the program runs in a job object of its own, the
// end that counts is that of the job's last process, told by the job's
// completion port, and a tree past its time is ended as a whole. The job does
// not end the tree when its owner dies: a package killed half-way through
// writing the pattern would be worse than one left to finish.
#include <windows.h>

#include <cstdint>
#include <string>

#include "sys/unique_handle.h"

namespace dravenor::sys {

class ProcessTree {
public:
    // Starts `path` as a new process in a job of its own, by the rule of
    // CreateProgramProcess (sys/process.h). Without a job (a
    // system where the process may not leave the job it inherited from this
    // one) the tree is the one process. Fails with the system's error code:
    // Started() is false and StartError() says why.
    static ProcessTree Start(const std::string& path, int showCommand);

    bool Started() const noexcept { return static_cast<bool>(process_); }
    unsigned long StartError() const noexcept { return startError_; }

    enum class Wait { kEnded, kTimedOut, kFailed };
    // Waits until every process of the tree has ended, at most `limitMs`.
    // kFailed: the system could not tell (GetLastError holds why).
    Wait WaitForEnd(std::uint32_t limitMs) noexcept;
    // Ends every process of the tree and waits (bounded) until they have
    // ended, so that the program's file can be deleted.
    void End() noexcept;
    // The first process's own exit code, once the tree has ended.
    std::uint32_t ExitCode() const noexcept;

private:
    ProcessTree() = default;

    UniqueHandle job_;
    UniqueHandle port_;  // the job's completion port
    UniqueHandle process_;
    unsigned long startError_ = 0;
};

}  // namespace dravenor::sys
