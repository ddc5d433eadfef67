#pragma once
#include <string>

#include "sys/unique_handle.h"

namespace dravenor::sys {

// Starts a program file as a new process: the path is one file name even
// with blanks in it, no arguments, this process's working directory, its
// window shown with showCommand. Returns the process handle, or an invalid one
// with the system's error code in `error`.
UniqueHandle StartProgram(const std::string& path, int showCommand, unsigned long& error);

}  // namespace dravenor::sys
