#include "net/name_lookup.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/exception.h"
#include "core/messages.h"
#include "net/detached_thread.h"
#include "net/http_parser.h"

namespace dravenor::net {
namespace {

// Shared by the waiting caller and the resolver's thread, which may outlive
// the caller's wait. The caller sleeps in a timed wait on `done` and wakes
// when the answer is there or the slice is over.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Ipv4Address address = 0;
    std::exception_ptr failure;
};

}  // namespace

Ipv4Address AddressOf(const std::string& host, const core::Cancellation& cancel, const Resolver& resolve,
                      int waitMilliseconds) {
    if (EqualsIgnoringCase(host, "localhost")) return kLoopback;
    if (const std::optional<Ipv4Address> dotted = ParseDottedIpv4(host)) return *dotted;

    auto lookup = std::make_shared<Lookup>();
    // A thread of the system's own on Windows (net/detached_thread.h): a
    // lookup whose thread never runs would hold the wait for ever.
    RunDetached([lookup, host, resolve] {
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

    const bool finished = cancel.WaitInSlices(waitMilliseconds, [&](int slice) {
        std::unique_lock lock(lookup->mutex);
        return lookup->done.wait_for(lock, std::chrono::milliseconds(slice), [&] { return lookup->finished; });
    });
    if (!finished) throw core::ReadTimeout(core::messages::kReadTimeout);
    // `finished` was seen under the mutex, after the result was written under it.
    if (lookup->failure) std::rethrow_exception(lookup->failure);
    return lookup->address;
}

}  // namespace dravenor::net
