// Winsock backend for the Windows program. WSAGetLastError() already gives
// the codes that the messages are made of.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/socket.h"
#include "net/socket_error.h"

namespace dravenor::net {
namespace {

// Winsock must be started before the first call; once per process is enough
// and it is never stopped, as the program's sockets live until it exits.
void EnsureWinsock() {
    // The static's initializer runs once, even with several threads arriving together. WSAStartup
    // returns its error code directly, and the kept result makes each later call raise the same
    // failure.
    static const int startResult = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startResult != 0) RaiseSocketError(startResult);
}

// Call it straight after the failed function, since another Winsock call may replace the code. The
// code is read before unwinding closes a socket.
[[noreturn]] void RaiseLastError() { RaiseSocketError(::WSAGetLastError()); }

SOCKET AsSocket(NativeSocket handle) { return static_cast<SOCKET>(handle); }

// select on one socket: readable, or (for a connect) writable or failed;
// Windows reports a failed non-blocking connect in the exception set only.
WaitResult Select(NativeSocket handle, bool forConnect, int timeoutMilliseconds) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(AsSocket(handle), forConnect ? &writable : &readable);
    if (forConnect) FD_SET(AsSocket(handle), &failed);
    // 1500 ms becomes 1 s and 500000 µs. A negative time passes a null pointer instead of this
    // limit, and select then waits without end.
    timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    const int ready = ::select(0, forConnect ? nullptr : &readable, forConnect ? &writable : nullptr,
                               forConnect ? &failed : nullptr, timeoutMilliseconds < 0 ? nullptr : &limit);
    if (ready == SOCKET_ERROR) RaiseLastError();
    // A failed connect counts as ready too; FinishConnect tells the two apart.
    return ready > 0 ? WaitResult::kReady : WaitResult::kTimedOut;
}

// The handle comes back without an owner, so callers wrap it in a Socket at once.
NativeSocket NewTcpSocket() {
    EnsureWinsock();
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) RaiseLastError();
    return static_cast<NativeSocket>(handle);
}

// send and recv take an int length, so one call is capped at 1 GiB. Of 3 GiB, SendAll's loop sends
// the rest in further calls, while a receive just returns fewer bytes.
int Piece(std::size_t size) noexcept { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

}  // namespace

Ipv4Address ResolveIpv4(const std::string& hostName) {
    EnsureWinsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Owns the list, so it is freed on the raising paths below as well.
    UniqueAddressList results;
    // getaddrinfo returns the Winsock code itself (11001 for an unknown name).
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, results.Put());
    if (result != 0) RaiseSocketError(result);
    const std::optional<Ipv4Address> address = FirstIpv4(results.Get());
    // The lookup itself succeeded here, so there is no system error to pass on and the code is
    // chosen by hand.
    if (!address) RaiseSocketError(WSANO_DATA);
    return *address;
}

void CloseNativeSocket(NativeSocket handle) noexcept { ::closesocket(AsSocket(handle)); }

Socket Socket::StartConnect(Ipv4Address address, std::uint16_t port) {
    // Owned from the start, so that a failure in any later step closes the handle.
    Socket socket(NewTcpSocket());
    u_long nonBlocking = 1;
    // Must come before connect, which would otherwise block until the peer answers.
    if (::ioctlsocket(AsSocket(socket.Native()), FIONBIO, &nonBlocking) != 0) RaiseLastError();
    const sockaddr_in target = SocketAddressOf(address, port);
    // WSAEWOULDBLOCK is the normal outcome: the connect is under way. Any other error is final.
    if (::connect(AsSocket(socket.Native()), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        RaiseLastError();
    }
    return socket;
}

WaitResult Socket::WaitConnected(int timeoutMilliseconds) { return Select(Native(), true, timeoutMilliseconds); }

// Reads the connect's outcome from SO_ERROR. Call it only after WaitConnected reports ready: while
// the connect is still pending the error is 0, which would pass for success.
void Socket::FinishConnect() {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(AsSocket(Native()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        RaiseLastError();
    }
    if (error != 0) RaiseSocketError(error);
}

void Socket::SendAll(const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const int sent = ::send(AsSocket(Native()), next, Piece(size), 0);
        if (sent == SOCKET_ERROR) {
            // Our writes are request heads into an empty send buffer, so the
            // system has room at once; waiting for it is the rare case.
            if (::WSAGetLastError() == WSAEWOULDBLOCK) {
                // The connect form of Select also serves to wait for room to write; -1 sets no
                // time limit.
                Select(Native(), true, -1);
                continue;
            }
            RaiseLastError();
        }
        // send may take only part of the piece, so the next round starts behind what was taken.
        next += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// On a non-blocking socket with nothing ready this raises WSAEWOULDBLOCK as an error; TryReceive
// is the call for that case. The capacity must be above 0, or a result of 0 no longer means that
// the peer closed.
std::size_t Socket::Receive(void* buffer, std::size_t capacity) {
    const int received = ::recv(AsSocket(Native()), static_cast<char*>(buffer), Piece(capacity), 0);
    if (received == SOCKET_ERROR) RaiseLastError();
    return static_cast<std::size_t>(received);
}

std::optional<std::size_t> Socket::TryReceive(void* buffer, std::size_t capacity) {
    // The client's sockets are non-blocking from StartConnect on.
    const int received = ::recv(AsSocket(Native()), static_cast<char*>(buffer), Piece(capacity), 0);
    // The peer's close arrives here as an optional holding 0, which callers must keep apart from
    // the empty one below.
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
    RaiseLastError();
}

WaitResult Socket::WaitReadable(int timeoutMilliseconds) { return Select(Native(), false, timeoutMilliseconds); }

void Socket::ShutdownSend() noexcept {
    if (IsOpen()) ::shutdown(AsSocket(Native()), SD_SEND);
}

void Socket::ResetOnClose() noexcept {
    // Linger switched on with a time of 0 makes closesocket drop unsent data and reset the
    // connection.
    const linger option{1, 0};
    ::setsockopt(AsSocket(Native()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
}

void Socket::SetNoDelay() noexcept {
    const BOOL on = TRUE;
    ::setsockopt(AsSocket(Native()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Listener Listener::OnLoopback(int backlog) {
    Listener listener;
    listener.socket_ = Socket(NewTcpSocket());
    const SOCKET handle = AsSocket(listener.socket_.Native());
    // Port 0 lets the system pick a free one; getsockname below then overwrites this address with
    // the port really bound.
    sockaddr_in address = SocketAddressOf(kLoopback, 0);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) RaiseLastError();
    if (::listen(handle, backlog) != 0) RaiseLastError();
    int length = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) RaiseLastError();
    // The port is in network byte order here, while Port() gives it in host order.
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

// Waits with select first because accept on this blocking listener has no time limit of its own.
// With a negative time the wait is endless. The accepted socket takes over the listener's blocking
// mode.
Socket Listener::Accept(int timeoutMilliseconds) {
    if (Select(socket_.Native(), false, timeoutMilliseconds) == WaitResult::kTimedOut) return Socket();
    const SOCKET accepted = ::accept(AsSocket(socket_.Native()), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) RaiseLastError();
    return Socket(static_cast<NativeSocket>(accepted));
}

}  // namespace dravenor::net
