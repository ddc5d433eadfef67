/*
 * Runs the callable on a thread that nobody can join; an exception escaping it ends the program.
 */
#include <thread>

#include "net/detached_thread.h"

namespace dravenor::net {

void RunDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace dravenor::net
