#pragma once
// Blocking TCP sockets on loopback for the test and benchmark servers (and
// the benchmark's plain client): what a server needs that the program's own
// client never does: listening, accepting, blocking receives, Nagle's rule
// off, a reset instead of a FIN. Every failure throws core::SocketError.
#include <cstddef>
#include <cstdint>

#include "socket/socket.h"

namespace dravenor::test {

class TestSocket {
public:
    TestSocket() noexcept = default;
    explicit TestSocket(net::NativeSocket handle) noexcept : handle_(handle) {}
    // A blocking connect to 127.0.0.1:port.
    static TestSocket Connect(std::uint16_t port);

    bool IsOpen() const noexcept { return handle_.IsValid(); }
    net::NativeSocket Native() const noexcept { return handle_.Get(); }
    void Close() noexcept { handle_.Reset(); }

    void SendAll(const void* data, std::size_t size);
    // Blocks until bytes come; 0 when the peer closed its sending side.
    std::size_t Receive(void* buffer, std::size_t capacity);
    // Whether Receive would not block within the time.
    bool WaitReadable(int timeoutMilliseconds);
    void ShutdownSend() noexcept;
    // Makes the next Close send a reset instead of a FIN.
    void ResetOnClose() noexcept;
    // Small writes go out at once instead of waiting for the peer's acknowledgement.
    void SetNoDelay() noexcept;

private:
    net::UniqueSocket handle_;
};

// A listening socket on 127.0.0.1 with a port the system chose. A backlog of
// 0 with one connection waiting makes a listener whose full queue drops
// further connects unanswered.
class TestListener {
public:
    static TestListener OnLoopback(int backlog = 16);
    std::uint16_t Port() const noexcept { return port_; }
    // Waits at most the given time for a connection; an empty socket if none came.
    TestSocket Accept(int timeoutMilliseconds);
    void Close() noexcept { socket_.Close(); }

private:
    TestSocket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace dravenor::test
