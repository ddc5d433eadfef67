#include "net/name_lookup.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "net/detached_thread.h"
#include "net/http_parser.h"

namespace dravenor::net {
namespace {

// Shared by the waiting caller and the resolver's thread, which may outlive
// the caller's wait. The result is written before `finished` is set.
//
// The caller looks at `finished` every millisecond: one flag is all the two
// threads share, and a lookup is rare enough that the looks cost nothing.
struct Lookup {
    std::atomic<bool> finished{false};
    Ipv4Address address = 0;
    std::exception_ptr failure;
};

}  // namespace

Ipv4Address AddressOf(const std::string& host, int sliceMilliseconds, const std::function<void()>& idle,
                      const Resolver& resolve) {
    if (EqualsIgnoringCase(host, "localhost")) return kLoopback;
    if (const std::optional<Ipv4Address> dotted = ParseDottedIpv4(host)) return *dotted;

    auto lookup = std::make_shared<Lookup>();
    RunDetached([lookup, host, resolve] {
        Ipv4Address address = 0;
        std::exception_ptr failure;
        try {
            address = resolve(host);
        } catch (...) {
            failure = std::current_exception();
        }
        lookup->address = address;
        lookup->failure = failure;
        lookup->finished.store(true, std::memory_order_release);
    });

    using Clock = std::chrono::steady_clock;
    for (;;) {
        const Clock::time_point sliceEnd = Clock::now() + std::chrono::milliseconds(sliceMilliseconds);
        while (!lookup->finished.load(std::memory_order_acquire) && Clock::now() < sliceEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (lookup->finished.load(std::memory_order_acquire)) break;
        if (idle) idle();
    }
    if (lookup->failure) std::rethrow_exception(lookup->failure);
    return lookup->address;
}

}  // namespace dravenor::net
