/*
 * Implements dialing over system sockets: the host name is resolved first, within giveUpAt, and
 * the returned transport's connect is only started, so the caller still waits and calls
 * FinishConnect.
 */
#include "http/socket_transport.h"

#include "socket/name_lookup.h"

namespace dravenor::net {
namespace {

class SystemSocketDialer final : public Dialer {
public:
    std::unique_ptr<Transport> StartConnect(const std::string& host, std::uint16_t port,
                                            const core::Cancellation& cancel, Clock::TimePoint giveUpAt) override {
        const Ipv4Address address = AddressOf(host, cancel, ResolveIpv4, giveUpAt);
        return std::make_unique<SocketTransport>(Socket::StartConnect(address, port));
    }
};

}  // namespace

Dialer& SocketDialer() noexcept {
    // Constructed on the first call, then shared.
    static SystemSocketDialer dialer;
    return dialer;
}

}  // namespace dravenor::net
