#pragma once
// The bytes of one connection under the HTTP client (http/connection.h), and
// the dialer that opens one. The product's are TCP sockets
// (http/socket_transport.h); TLS runs over them. A transport takes data
// without waiting and waits only when asked to, in one blocking wait that the
// request's stop also ends: the connection decides how long each wait may
// last (its limits, measured on the client's clock), the transport only waits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "http/clock.h"
#include "socket/socket.h"

namespace dravenor::net {

class Transport {
public:
    virtual ~Transport() = default;
    // After the dialer started the connect and a Wait for kWritable: raises
    // the connect's failure if it failed.
    virtual void FinishConnect() = 0;
    // Until the condition holds, the stop of `cancel` is requested (kStopped,
    // also when it already was) or `timeoutMilliseconds` have passed
    // (negative: no limit). One blocking wait, no polling (Socket::Wait).
    virtual WaitResult Wait(SocketCondition condition, int timeoutMilliseconds, const core::Cancellation& cancel) = 0;
    // Hands every byte on or throws: UpdateCancelled at the stop of
    // `cancel`, "Read Timeout" when the peer takes nothing for
    // `timeoutMilliseconds` (negative: no limit).
    virtual void SendAll(std::string_view bytes, int timeoutMilliseconds, const core::Cancellation& cancel) = 0;
    // Up to `size` bytes without blocking: none when nothing is ready yet, 0
    // when the peer closed its sending side.
    virtual std::optional<std::size_t> TryReceive(char* room, std::size_t size) = 0;
    // Sends our FIN; the connection stays open for reading.
    virtual void ShutdownSend() noexcept = 0;
};

class Dialer {
public:
    virtual ~Dialer() = default;
    // Looks up the host and starts a connect to it; the lookup fails with
    // "Read Timeout" when still unanswered at `giveUpAt` (the client's
    // clock), as a silent server does.
    virtual std::unique_ptr<Transport> StartConnect(const std::string& host, std::uint16_t port,
                                                    const core::Cancellation& cancel, Clock::TimePoint giveUpAt) = 0;
};

}  // namespace dravenor::net
