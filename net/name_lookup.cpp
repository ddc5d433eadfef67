#include "net/name_lookup.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "net/http_parser.h"

namespace dravenor::net {
namespace {

// Shared by the waiting caller and the resolver's thread, which may outlive
// the caller's wait.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Ipv4Address address = 0;
    std::exception_ptr failure;
};

}  // namespace

Ipv4Address AddressOf(const std::string& host, int sliceMilliseconds, const std::function<void()>& idle,
                      const Resolver& resolve) {
    if (EqualsIgnoringCase(host, "localhost")) return kLoopback;
    if (const std::optional<Ipv4Address> dotted = ParseDottedIpv4(host)) return *dotted;

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, resolve] {
        Ipv4Address address = 0;
        std::exception_ptr failure;
        try {
            address = resolve(host);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(lookup->mutex);
            lookup->address = address;
            lookup->failure = failure;
            lookup->finished = true;
        }
        lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    while (
        !lookup->done.wait_for(lock, std::chrono::milliseconds(sliceMilliseconds), [&] { return lookup->finished; })) {
        lock.unlock();
        if (idle) idle();
        lock.lock();
    }
    if (lookup->failure) std::rethrow_exception(lookup->failure);
    return lookup->address;
}

}  // namespace dravenor::net
