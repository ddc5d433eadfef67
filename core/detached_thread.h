#pragma once
// Runs `work` on a new thread that nobody joins; it ends on its own.
//
// On Windows the thread is a plain system thread whose handle is closed at
// once. A std::thread detached right after its start sometimes never ran its
// function there: the program under Wine waited for ever on a lookup whose
// thread had been created but not started (about once in a thousand starts).
// Closing a thread's handle leaves the thread running on Windows and Wine
// alike, so the Windows backend rests on that alone.
#include <functional>

namespace dravenor::core {

// Throws std::system_error when the system cannot start a thread.
void RunDetached(std::function<void()> work);

}  // namespace dravenor::core
