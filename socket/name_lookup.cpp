#include "socket/name_lookup.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/exception.h"
#include "core/messages.h"
#include "core/detached_thread.h"
#include "core/text_rules.h"

namespace dravenor::net {
namespace {

// Shared by the waiting caller and the resolver's thread, which may outlive
// the caller's wait. The caller sleeps on `done` until the answer is there or
// the stop is requested (the condition variable's wait with a stop token
// wakes at the stop).
struct Lookup {
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    Ipv4Address address = 0;
    std::exception_ptr failure;
};

}  // namespace

Ipv4Address AddressOf(const std::string& host, const core::Cancellation& cancel, const Resolver& resolve,
                      std::chrono::steady_clock::time_point giveUpAt) {
    if (core::EqualsIgnoringCase(host, "localhost")) return kLoopback;
    if (const std::optional<Ipv4Address> dotted = ParseDottedIpv4(host)) return *dotted;
    cancel.Checkpoint();

    auto lookup = std::make_shared<Lookup>();
    // A thread of the system's own on Windows (core/detached_thread.h): a
    // lookup whose thread never runs would hold the wait for ever.
    core::RunDetached([lookup, host, resolve] {
        Ipv4Address address = 0;
        std::exception_ptr failure;
        try {
            address = resolve(host);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(lookup->mutex);
            lookup->address = address;
            lookup->failure = failure;
            lookup->finished = true;
        }
        lookup->done.notify_all();
    });

    std::unique_lock lock(lookup->mutex);
    const auto finished = [&] { return lookup->finished; };
    // No timed wait toward the clock's end of time: its arithmetic would overflow.
    const bool answered = giveUpAt == std::chrono::steady_clock::time_point::max()
                              ? lookup->done.wait(lock, cancel.StopToken(), finished)
                              : lookup->done.wait_until(lock, cancel.StopToken(), giveUpAt, finished);
    if (!answered) {
        if (cancel.StopRequested()) throw core::UpdateCancelled();
        throw core::ReadTimeout(core::messages::kReadTimeout);
    }
    // `finished` was seen under the mutex, after the result was written under it.
    if (lookup->failure) std::rethrow_exception(lookup->failure);
    return lookup->address;
}

}  // namespace dravenor::net
