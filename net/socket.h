#pragma once
// A small blocking TCP layer over IPv4 with two backends: Winsock on Windows,
// BSD sockets elsewhere. Every system failure throws EIdSocketError with the
// Windows Sockets code (socket_error.h). Owners are move-only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace dravenor::net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket kInvalidSocket = ~NativeSocket{0};  // INVALID_SOCKET
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

// An IPv4 address in host byte order.
using Ipv4Address = std::uint32_t;
inline constexpr Ipv4Address kLoopback = 0x7F000001;

// The first IPv4 address the system's resolver gives for a host name.
Ipv4Address ResolveIpv4(const std::string& hostName);

// The first IPv4 entry of a resolver's answer list (both backends' getaddrinfo);
// false when it holds none.
bool FirstIpv4(const struct addrinfo* entries, Ipv4Address& address) noexcept;

enum class WaitResult { Ready, TimedOut };

// One TCP connection (or listening endpoint, see Listener). Closing happens
// in the destructor; a moved-from owner holds nothing.
class Socket {
public:
    Socket() noexcept = default;
    explicit Socket(NativeSocket handle) noexcept : handle_(handle) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : handle_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects with the system's own connect time limit.
    static Socket Connect(Ipv4Address address, std::uint16_t port);

    bool IsOpen() const noexcept { return handle_ != kInvalidSocket; }
    NativeSocket Native() const noexcept { return handle_; }
    NativeSocket Release() noexcept {
        const NativeSocket handle = handle_;
        handle_ = kInvalidSocket;
        return handle;
    }
    void Close() noexcept;

    // Hands the bytes to the system in one call; repeats only for the rest of
    // a partial send.
    void SendAll(const void* data, std::size_t size);
    // Up to `capacity` bytes; 0 means the peer closed its sending side.
    std::size_t Receive(void* buffer, std::size_t capacity);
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
    NativeSocket handle_ = kInvalidSocket;
};

// A listening socket on 127.0.0.1 with a port the system chose: for the
// test and benchmark servers.
class Listener {
public:
    static Listener OnLoopback();
    std::uint16_t Port() const noexcept { return port_; }
    // Waits at most the given time for a connection; an empty Socket if none came.
    Socket Accept(int timeoutMilliseconds);
    void Close() noexcept { socket_.Close(); }

private:
    Socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace dravenor::net
