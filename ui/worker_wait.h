#pragma once
// Work too long for the window's thread (the package's signature check) runs
// on a worker thread while the window's thread waits for it, so that the
// window goes on answering the system.
#include <functional>

namespace dravenor::ui {

// Runs `work` on a worker thread and waits for it, calling `whileWaiting`
// (on this thread) every 50 ms: it serves the windows and may throw to give
// up the wait (a close request). An exception from `work` is thrown here.
// Whether it returns or throws, the worker has ended: the work never outlives
// what it borrows, and a file it holds is released.
void RunOnWorker(const std::function<void()>& work, const std::function<void()>& whileWaiting);

}  // namespace dravenor::ui
