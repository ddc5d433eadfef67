// Winsock backend for the Windows program. WSAGetLastError() already gives
// the codes that the messages are made of.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

#include "net/socket.h"
#include "net/socket_error.h"

namespace dravenor::net {
namespace {

// Winsock must be started before the first call; once per process is enough
// and it is never stopped, as the program's sockets live until it exits.
void EnsureWinsock() {
    static const int startResult = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startResult != 0) RaiseSocketError(startResult);
}

[[noreturn]] void RaiseLastError() { RaiseSocketError(::WSAGetLastError()); }

SOCKET AsSocket(NativeSocket handle) { return static_cast<SOCKET>(handle); }

sockaddr_in MakeAddress(Ipv4Address address, std::uint16_t port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = htonl(address);
    return socketAddress;
}

WaitResult Select(NativeSocket handle, int timeoutMilliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(handle), &readable);
    timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, timeoutMilliseconds < 0 ? nullptr : &limit);
    if (ready == SOCKET_ERROR) RaiseLastError();
    return ready > 0 ? WaitResult::Ready : WaitResult::TimedOut;
}

NativeSocket NewTcpSocket() {
    EnsureWinsock();
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) RaiseLastError();
    return static_cast<NativeSocket>(handle);
}

}  // namespace

Ipv4Address ResolveIpv4(const std::string& hostName) {
    EnsureWinsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    // getaddrinfo returns the Winsock code itself (11001 for an unknown name).
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &results);
    if (result != 0) RaiseSocketError(result);
    Ipv4Address address = 0;
    const bool found = FirstIpv4(results, address);
    ::freeaddrinfo(results);
    if (!found) RaiseSocketError(WSANO_DATA);
    return address;
}

void Socket::Close() noexcept {
    if (handle_ != kInvalidSocket) ::closesocket(AsSocket(std::exchange(handle_, kInvalidSocket)));
}

Socket Socket::Connect(Ipv4Address address, std::uint16_t port) {
    Socket socket(NewTcpSocket());
    const sockaddr_in target = MakeAddress(address, port);
    if (::connect(AsSocket(socket.handle_), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        RaiseLastError();
    }
    return socket;
}

void Socket::SendAll(const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const int piece = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        const int sent = ::send(AsSocket(handle_), next, piece, 0);
        if (sent == SOCKET_ERROR) RaiseLastError();
        next += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

std::size_t Socket::Receive(void* buffer, std::size_t capacity) {
    const int piece = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
    const int received = ::recv(AsSocket(handle_), static_cast<char*>(buffer), piece, 0);
    if (received == SOCKET_ERROR) RaiseLastError();
    return static_cast<std::size_t>(received);
}

WaitResult Socket::WaitReadable(int timeoutMilliseconds) { return Select(handle_, timeoutMilliseconds); }

void Socket::ShutdownSend() noexcept {
    if (IsOpen()) ::shutdown(AsSocket(handle_), SD_SEND);
}

void Socket::ResetOnClose() noexcept {
    const linger option{1, 0};
    ::setsockopt(AsSocket(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
}

void Socket::SetNoDelay() noexcept {
    const BOOL on = TRUE;
    ::setsockopt(AsSocket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Listener Listener::OnLoopback() {
    Listener listener;
    listener.socket_ = Socket(NewTcpSocket());
    const SOCKET handle = AsSocket(listener.socket_.Native());
    sockaddr_in address = MakeAddress(kLoopback, 0);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) RaiseLastError();
    if (::listen(handle, 16) != 0) RaiseLastError();
    int length = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) RaiseLastError();
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

Socket Listener::Accept(int timeoutMilliseconds) {
    if (Select(socket_.Native(), timeoutMilliseconds) == WaitResult::TimedOut) return Socket();
    const SOCKET accepted = ::accept(AsSocket(socket_.Native()), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) RaiseLastError();
    return Socket(static_cast<NativeSocket>(accepted));
}

}  // namespace dravenor::net
