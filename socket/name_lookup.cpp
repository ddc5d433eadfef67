/*
 * Turns a host name into an IPv4 address: the forms that need no resolver are tried first, then a
 * worker is waited for, and the way that wait ends decides between an answer and an exception.
 */
#include "socket/name_lookup.h"

#include "core/exception.h"
#include "core/messages.h"
#include "core/text_rules.h"
#include "core/worker_result.h"

namespace dravenor::net {

Ipv4Address AddressOf(const std::string& host, const core::Cancellation& cancel, const Resolver& resolve,
                      std::chrono::steady_clock::time_point giveUpAt) {
    if (core::EqualsIgnoringCase(host, "localhost")) return kLoopback;
    if (const std::optional<Ipv4Address> dotted = ParseDottedIpv4(host)) return *dotted;
    cancel.Checkpoint();

    // Captured by copy, because the thread may outlive this call.
    auto lookup = core::WorkerResult<Ipv4Address>::Start([host, resolve] { return resolve(host); });
    switch (lookup.Wait(cancel, giveUpAt)) {
    case core::WaitEnd::kReady:
        return lookup.Take();  // or the resolver's failure, thrown again here
    case core::WaitEnd::kStopped:
        throw core::UpdateCancelled();
    default:
        throw core::ReadTimeout(core::messages::kReadTimeout);
    }
}

}  // namespace dravenor::net
