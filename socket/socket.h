#pragma once
// A small TCP layer over IPv4 with two backends: Winsock on Windows, BSD
// sockets elsewhere. Every system failure throws SocketError with the
// Windows Sockets code (socket_error.h). The client's connections are
// non-blocking, so that it can receive whatever is ready without a wait and
// wait only when nothing is; each wait also ends at the pass's stop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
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
#ifdef _WIN32
void CloseSocketEvent(void* event) noexcept;  // WSACloseEvent
#endif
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

enum class WaitResult { kReady, kTimedOut, kStopped };

// What a wait on a socket waits for.
enum class SocketCondition {
    kReadable,  // data, the peer's close, or an error: TryReceive would not say "nothing yet"
    kWritable,  // room to send; after StartConnect: the connect has ended, well or not (FinishConnect says)
};

// One TCP connection of the client, non-blocking from its start, closed by
// its owner; a moved-from Socket holds nothing.
class Socket {
public:
    Socket() noexcept = default;

    // A non-blocking socket whose connect has been started: Wait for
    // kWritable, then FinishConnect, which raises the connect's failure if it failed.
    static Socket StartConnect(Ipv4Address address, std::uint16_t port);
    void FinishConnect();

    bool IsOpen() const noexcept { return handle_.IsValid(); }
    NativeSocket Native() const noexcept { return handle_.Get(); }
    void Close() noexcept;

    // The one wait of the socket layer: until the condition holds, the stop
    // of `cancel` is requested (kStopped, also when it already was), or
    // `timeoutMilliseconds` have passed (negative: no limit). One blocking
    // system wait on the socket and the stop together
    // (core::WaitForSignalOrStop: the socket's event on Windows, the socket
    // itself elsewhere), no polling. A layer above the socket (TLS) waits
    // through it too.
    WaitResult Wait(SocketCondition condition, int timeoutMilliseconds, const core::Cancellation& cancel);

    // Hands the bytes to the system; repeats for the rest of a partial send,
    // waiting for room as Wait does. A peer that takes nothing for
    // `timeoutMilliseconds` (negative: no limit) fails with "Read Timeout",
    // as a silent one does; the stop ends the wait with UpdateCancelled.
    void SendAll(const void* data, std::size_t size, int timeoutMilliseconds, const core::Cancellation& cancel);
    // Up to `capacity` bytes without blocking: none when nothing is ready
    // yet, 0 when the peer closed its sending side.
    std::optional<std::size_t> TryReceive(void* buffer, std::size_t capacity);
    // Sends our FIN; the socket stays open for reading.
    void ShutdownSend() noexcept;

private:
    // As many of the bytes as the system takes now, without blocking; none
    // when it takes none yet.
    std::optional<std::size_t> TrySend(const char* data, std::size_t size);

#ifdef _WIN32
    // The event that the socket's network events set (WSAEventSelect), for
    // Wait; declared first, so that the socket is closed before it.
    core::UniqueResource<void*, &CloseSocketEvent> event_;
#endif
    UniqueSocket handle_;
};

}  // namespace dravenor::net
