#pragma once
// The address of a URL's host: "localhost" in any letter case is 127.0.0.1,
// a dotted IPv4 address is used as it is, and any other name goes to the
// system's resolver. The resolver blocks for as long as it likes, so it runs
// on a thread of its own while the caller waits for its answer or the stop of
// `cancel`, whichever comes first. When the stop ends the wait
// (UpdateCancelled), the resolver's thread finishes on its own and its answer
// is dropped.
#include <chrono>
#include <functional>
#include <string>

#include "core/cancellation.h"
#include "socket/socket.h"

namespace dravenor::net {

using Resolver = std::function<Ipv4Address(const std::string& hostName)>;

// A lookup still unanswered at `giveUpAt` (by default: as long as the
// resolver takes) fails with "Read Timeout", as a silent server does: the
// download's total limit bounds it (http/transfer_deadline.h).
Ipv4Address AddressOf(const std::string& host, const core::Cancellation& cancel, const Resolver& resolve = ResolveIpv4,
                      std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max());

}  // namespace dravenor::net
