#pragma once
// The address of a URL's host: "localhost" in any letter case is 127.0.0.1,
// a dotted IPv4 address is used as it is, and any other name goes to the
// system's resolver. The resolver blocks for as long as it likes, so it runs
// on a thread of its own while the caller waits in slices with a checkpoint
// of `cancel` between them (the window keeps answering the system). When
// the checkpoint ends the wait, the resolver's thread finishes on its own and
// its answer is dropped.
#include <functional>
#include <string>

#include "core/cancellation.h"
#include "net/socket.h"

namespace dravenor::net {

using Resolver = std::function<Ipv4Address(const std::string& hostName)>;

// A lookup that takes longer than `waitMilliseconds` (0 or less: as long as
// the resolver takes) fails with "Read Timeout", as a silent server does: the
// download's total limit bounds it (net/transfer_deadline.h).
Ipv4Address AddressOf(const std::string& host, const core::Cancellation& cancel, const Resolver& resolve = ResolveIpv4,
                      int waitMilliseconds = 0);

}  // namespace dravenor::net
