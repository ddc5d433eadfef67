#pragma once
// The product's transport: a non-blocking TCP socket (socket/socket.h), the
// host's address from the name lookup (socket/name_lookup.h).
#include "http/transport.h"

namespace dravenor::net {

class SocketTransport final : public Transport {
public:
    explicit SocketTransport(Socket socket) noexcept : socket_(std::move(socket)) {}
    void FinishConnect() override { socket_.FinishConnect(); }
    WaitResult Wait(SocketCondition condition, int timeoutMilliseconds, const core::Cancellation& cancel) override {
        return socket_.Wait(condition, timeoutMilliseconds, cancel);
    }
    void SendAll(std::string_view bytes, int timeoutMilliseconds, const core::Cancellation& cancel) override {
        socket_.SendAll(bytes.data(), bytes.size(), timeoutMilliseconds, cancel);
    }
    std::optional<std::size_t> TryReceive(char* room, std::size_t size) override {
        return socket_.TryReceive(room, size);
    }
    void ShutdownSend() noexcept override { socket_.ShutdownSend(); }

private:
    Socket socket_;
};

// Dials with the system's sockets and resolver; the lookup's limit is on the
// steady clock (SteadyClock()).
Dialer& SocketDialer() noexcept;

}  // namespace dravenor::net
