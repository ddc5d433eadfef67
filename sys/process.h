#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "sys/unique_handle.h"

namespace dravenor::sys {

// The process of a program file, made by the rule below with CreateProcessW's
// `creationFlags`; nothing when it cannot be made (GetLastError says why).
// The caller owns both handles it holds.
std::optional<PROCESS_INFORMATION> CreateProgramProcess(const std::string& path, int showCommand,
                                                        unsigned long creationFlags);

// Ends a started process that cannot be waited for and returns once the
// system reports its end, or after `limitMs` when it does not: a process nobody watches must not go on
// unaccounted for, nor its file be deleted while it runs.
void EndProcess(HANDLE process, unsigned long limitMs = 10000) noexcept;

}  // namespace dravenor::sys
