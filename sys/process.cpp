#include "sys/process.h"

#include <windows.h>

#include "core/threads.h"
#include "sys/wide_text.h"

namespace dravenor::sys {

std::optional<PROCESS_INFORMATION> CreateProgramProcess(const std::string& path, int showCommand,
                                                        unsigned long creationFlags) {
    const std::wstring program = Widen(path);
    // The program's own name as the only word of its command line: no arguments.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr,
                          &startup, &started)) {
        return std::nullopt;
    }
    return started;
}

void EndProcess(HANDLE process, unsigned long limitMs) noexcept {
    ::TerminateProcess(process, ERROR_PROCESS_ABORTED);
    // Termination is asynchronous: the process has ended when its handle is
    // signalled. No stop ends this wait: the file must not be deleted under a
    // process still running from it.
    core::WaitForSignalOrStop(process, static_cast<int>(limitMs), core::Cancellation{});
}

}  // namespace dravenor::sys
