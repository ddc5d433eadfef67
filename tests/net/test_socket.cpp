/*
 * Implements the loopback sockets once over Winsock and POSIX. A small platform layer (AsSocket,
 * NewSocket, RaiseLastError, Length) hides the differences in handle type, startup and error
 * codes, and Readable does the same for waiting with a timeout. A server calls OnLoopback, hands
 * out the port it reads back, and gets a connected TestSocket from each successful Accept.
 * Failures of the setup, wait and transfer calls leave through RaiseLastError, which must run
 * before another system call can overwrite the error code.
 */
#include "tests/net/test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "socket/socket_error.h"

namespace dravenor::test {
namespace {

#ifdef _WIN32
using Length = int;
SOCKET AsSocket(net::NativeSocket handle) { return static_cast<SOCKET>(handle); }
[[noreturn]] void RaiseLastError() { net::RaiseSocketError(::WSAGetLastError()); }
net::NativeSocket NewSocket() {
    // Winsock must be started before the first socket call. The static initializer does this once
    // per process, even with several threads, and keeps the result, so after a failed start later
    // calls throw as well.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) net::RaiseSocketError(WSASYSNOTREADY);
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) RaiseLastError();
    return static_cast<net::NativeSocket>(handle);
}
#else
using Length = socklen_t;
int AsSocket(net::NativeSocket handle) { return handle; }
// Near enough for a test server: Winsock's codes are 10000 plus the BSD errno.
[[noreturn]] void RaiseLastError() { net::RaiseSocketError(10000 + errno); }
net::NativeSocket NewSocket() {
    // SOCK_CLOEXEC keeps a program started by the test from inheriting the socket and holding the
    // connection open after Close.
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0) RaiseLastError();
    return handle;
}
#endif

bool Readable(net::NativeSocket handle, int timeoutMilliseconds) {
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(handle), &readable);
    // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    // Winsock ignores the first argument. A negative timeout passes a null limit and waits without
    // end, as poll does with a negative value.
    const int ready = ::select(0, &readable, nullptr, nullptr, timeoutMilliseconds < 0 ? nullptr : &limit);
    if (ready == SOCKET_ERROR) RaiseLastError();
    return ready > 0;
#else
    pollfd entry{handle, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMilliseconds);
        if (ready >= 0) return ready > 0;
        // A signal is neither a timeout nor a failure, so the wait is made again.
        if (errno != EINTR) RaiseLastError();
    }
#endif
}

}  // namespace

TestSocket TestSocket::Connect(std::uint16_t port) {
    // The handle gets its owner before connect, so it is not left without one when the connect
    // fails and throws.
    TestSocket socket(NewSocket());
    const sockaddr_in target = net::SocketAddressOf(net::kLoopback, port);
    if (::connect(AsSocket(socket.Native()), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        RaiseLastError();
    return socket;
}

void TestSocket::SendAll(const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // Winsock takes the size as an int, so one call is given at most 1 GiB; 3 GiB need at
        // least three rounds.
        const int piece = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
#ifdef _WIN32
        const int sent = ::send(AsSocket(Native()), next, piece, 0);
#else
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and end the
        // test process instead of returning an error.
        const auto sent = ::send(Native(), next, static_cast<std::size_t>(piece), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
#endif
        if (sent < 0) RaiseLastError();
        // send may take only part of the piece, so the loop moves on by what was really sent.
        next += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

std::size_t TestSocket::Receive(void* buffer, std::size_t capacity) {
    const int piece = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
    for (;;) {
#ifdef _WIN32
        const int received = ::recv(AsSocket(Native()), static_cast<char*>(buffer), piece, 0);
#else
        const auto received = ::recv(Native(), buffer, static_cast<std::size_t>(piece), 0);
        if (received < 0 && errno == EINTR) continue;
#endif
        if (received < 0) RaiseLastError();
        // Returns after one successful recv, which may fill less than the capacity. A caller that
        // needs a full message has to loop.
        return static_cast<std::size_t>(received);
    }
}

bool TestSocket::WaitReadable(int timeoutMilliseconds) { return Readable(Native(), timeoutMilliseconds); }

void TestSocket::ShutdownSend() noexcept {
#ifdef _WIN32
    if (IsOpen()) ::shutdown(AsSocket(Native()), SD_SEND);
#else
    // Only the sending direction ends: the peer reads the end of the stream, while Receive still
    // works here.
    if (IsOpen()) ::shutdown(Native(), SHUT_WR);
#endif
}

void TestSocket::ResetOnClose() noexcept {
    // Lingering switched on with a time of zero makes close drop unsent data and reset the
    // connection.
    const linger option{1, 0};
    ::setsockopt(AsSocket(Native()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
}

void TestSocket::SetNoDelay() noexcept {
    const int on = 1;
    ::setsockopt(AsSocket(Native()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

TestListener TestListener::OnLoopback(int backlog) {
    TestListener listener;
    listener.socket_ = TestSocket(NewSocket());
    const auto handle = AsSocket(listener.socket_.Native());
    // Port 0 asks the system for a free port, so tests running side by side do not collide.
    sockaddr_in address = net::SocketAddressOf(net::kLoopback, 0);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) RaiseLastError();
    if (::listen(handle, backlog) != 0) RaiseLastError();
    Length length = sizeof address;
    // Overwrites address with the bound one, the only place the chosen port can be learned. It has
    // to come after bind.
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) RaiseLastError();
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

TestSocket TestListener::Accept(int timeoutMilliseconds) {
    // A listening socket counts as readable when a connection waits, so the timeout is spent here
    // and not in accept.
    if (!Readable(socket_.Native(), timeoutMilliseconds)) return TestSocket();
    for (;;) {
        const auto accepted = ::accept(AsSocket(socket_.Native()), nullptr, nullptr);
#ifdef _WIN32
        if (accepted == INVALID_SOCKET) RaiseLastError();
#else
        if (accepted < 0 && errno == EINTR) continue;
        if (accepted < 0) RaiseLastError();
#endif
        return TestSocket(static_cast<net::NativeSocket>(accepted));
    }
}

}  // namespace dravenor::test
