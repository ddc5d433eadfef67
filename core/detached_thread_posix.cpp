/*
 * Moves the work into its thread, where an escaping exception calls std::terminate.
 */
#include <thread>

#include "core/detached_thread.h"

namespace dravenor::core {

void RunDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace dravenor::core
