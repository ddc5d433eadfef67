#pragma once
// A small TCP layer over IPv4 with two backends: Winsock on Windows, BSD
// sockets elsewhere. Every system failure throws SocketError with the
// Windows Sockets code (socket_error.h). The client's connections are
// non-blocking, so that it can receive whatever is ready without a wait and
// wait only when nothing is; accepted sockets of the test servers block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_resource.h"

struct addrinfo;
struct sockaddr_in;

namespace dravenor::net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif
void CloseNativeSocket(NativeSocket handle) noexcept;
void CloseAddressList(addrinfo* list) noexcept;  // freeaddrinfo
// INVALID_SOCKET on Windows (all bits set), -1 elsewhere.
using UniqueSocket = core::UniqueResource<NativeSocket, &CloseNativeSocket, -1>;
using UniqueAddressList = core::UniqueResource<addrinfo*, &CloseAddressList>;

// An IPv4 address in host byte order.
using Ipv4Address = std::uint32_t;
inline constexpr Ipv4Address kLoopback = 0x7F000001;

// "a.b.c.d" with each part a decimal number of at most three digits up to 255.
std::optional<Ipv4Address> ParseDottedIpv4(std::string_view text) noexcept;
// The system's form of an address and port (both backends).
sockaddr_in SocketAddressOf(Ipv4Address address, std::uint16_t port) noexcept;

// The first IPv4 address the system's resolver gives for a host name.
// Blocks for as long as the resolver takes (see name_lookup.h).
Ipv4Address ResolveIpv4(const std::string& hostName);

// The first IPv4 entry of a resolver's answer list (both backends'
// getaddrinfo); none when it holds no IPv4 entry.
std::optional<Ipv4Address> FirstIpv4(const addrinfo* entries) noexcept;

enum class WaitResult { kReady, kTimedOut };

// One TCP connection (or listening endpoint, see Listener), closed by its
// owner; a moved-from Socket holds nothing.
class Socket {
public:
    Socket() noexcept = default;
    explicit Socket(NativeSocket handle) noexcept : handle_(handle) {}

    // A non-blocking socket whose connect has been started: WaitConnected,
    // then FinishConnect, which raises the connect's failure if it failed.
    static Socket StartConnect(Ipv4Address address, std::uint16_t port);
    WaitResult WaitConnected(int timeoutMilliseconds);
    void FinishConnect();

    bool IsOpen() const noexcept { return handle_.IsValid(); }
    NativeSocket Native() const noexcept { return handle_.Get(); }
    void Close() noexcept { handle_.Reset(); }

    // Hands the bytes to the system in one call; repeats only for the rest of
    // a partial send (waiting for room when a non-blocking socket has none).
    void SendAll(const void* data, std::size_t size);
    // Up to `capacity` bytes; 0 means the peer closed its sending side.
    // Blocks on a blocking socket.
    std::size_t Receive(void* buffer, std::size_t capacity);
    // The same without blocking: none when nothing is ready yet.
    std::optional<std::size_t> TryReceive(void* buffer, std::size_t capacity);
    // Waits until Receive would not block (data, the peer's close, or an
    // error); a negative time waits without limit.
    WaitResult WaitReadable(int timeoutMilliseconds);
    // Sends our FIN; the socket stays open for reading.
    void ShutdownSend() noexcept;
    // Makes the next Close send a reset instead of a FIN.
    void ResetOnClose() noexcept;
    // Sends small writes at once instead of waiting for the peer's
    // acknowledgement (servers that write in small pieces).
    void SetNoDelay() noexcept;

private:
    UniqueSocket handle_;
};

// A listening socket on 127.0.0.1 with a port the system chose: for the
// test and benchmark servers. A backlog of 0 with one connection waiting
// makes a listener whose full queue drops further connects unanswered.
class Listener {
public:
    static Listener OnLoopback(int backlog = 16);
    std::uint16_t Port() const noexcept { return port_; }
    // Waits at most the given time for a connection; an empty Socket if none came.
    Socket Accept(int timeoutMilliseconds);
    void Close() noexcept { socket_.Close(); }

private:
    Socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace dravenor::net
