// Winsock backend for the Windows program. WSAGetLastError() already gives
// the codes that the messages are made of.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "core/threads.h"
#include "socket/socket.h"
#include "socket/socket_error.h"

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

// Whether the condition holds now: select on one socket without waiting.
// Windows reports a failed non-blocking connect in the exception set only.
bool HoldsNow(NativeSocket handle, SocketCondition condition) {
    fd_set wanted, failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(AsSocket(handle), &wanted);
    FD_SET(AsSocket(handle), &failed);
    timeval none{0, 0};
    const bool readable = condition == SocketCondition::kReadable;
    const int ready = ::select(0, readable ? &wanted : nullptr, readable ? nullptr : &wanted, &failed, &none);
    if (ready == SOCKET_ERROR) RaiseLastError();
    return ready > 0;
}

// Ends a wait's event selection, however the wait ends.
struct EventSelectionEnd {
    SOCKET socket;
    ~EventSelectionEnd() { ::WSAEventSelect(socket, nullptr, 0); }
};

int Piece(std::size_t size) noexcept { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

}  // namespace

Ipv4Address ResolveIpv4(const std::string& hostName) {
    EnsureWinsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    UniqueAddressList results;
    // getaddrinfo returns the Winsock code itself (11001 for an unknown name).
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, results.Put());
    if (result != 0) RaiseSocketError(result);
    const std::optional<Ipv4Address> address = FirstIpv4(results.Get());
    if (!address) RaiseSocketError(WSANO_DATA);
    return *address;
}

void CloseNativeSocket(NativeSocket handle) noexcept { ::closesocket(AsSocket(handle)); }
void CloseSocketEvent(void* event) noexcept { ::WSACloseEvent(event); }

Socket Socket::StartConnect(Ipv4Address address, std::uint16_t port) {
    EnsureWinsock();
    Socket socket;
    socket.handle_ = UniqueSocket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.IsOpen()) RaiseLastError();
    socket.event_ = decltype(socket.event_)(::WSACreateEvent());
    if (socket.event_.Get() == WSA_INVALID_EVENT) RaiseLastError();
    // Before the connect, so that the socket is non-blocking from the start.
    u_long nonBlocking = 1;
    if (::ioctlsocket(AsSocket(socket.Native()), FIONBIO, &nonBlocking) != 0) RaiseLastError();
    const sockaddr_in target = SocketAddressOf(address, port);
    if (::connect(AsSocket(socket.Native()), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        RaiseLastError();
    }
    return socket;
}

void Socket::Close() noexcept {
    handle_.Reset();
    event_.Reset();
}

WaitResult Socket::Wait(SocketCondition condition, int timeoutMilliseconds, const core::Cancellation& cancel) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    const long events = condition == SocketCondition::kReadable ? FD_READ | FD_CLOSE : FD_CONNECT | FD_WRITE | FD_CLOSE;
    // The events are selected only while a wait lasts; the socket stays
    // non-blocking. A selection left in place between waits costs a body's
    // every receive: the Wine server then watches the socket again after
    // each one and signals the event as the next bytes arrive.
    const EventSelectionEnd selectionEnd{AsSocket(Native())};
    for (;;) {
        if (cancel.StopRequested()) return WaitResult::kStopped;
        // A fresh selection records every network event from here on,
        // whatever was recorded, reported or re-enabled before; the event is
        // then reset, and select says whether the condition already holds
        // (an event between the two is one that select sees).
        if (::WSAEventSelect(AsSocket(Native()), event_.Get(), events) != 0) RaiseLastError();
        ::WSAResetEvent(event_.Get());
        if (HoldsNow(Native(), condition)) return WaitResult::kReady;
        int wait = -1;
        if (timeoutMilliseconds >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return WaitResult::kTimedOut;
            wait = static_cast<int>(left);
        }
        switch (core::WaitForSignalOrStop(event_.Get(), wait, cancel)) {
        case core::WaitEnd::kReady:
            // The event was reset after select found the condition not
            // holding: set now, it records one of the condition's network
            // events, which nothing of ours undoes before the caller's call.
            // (A caller still meets WSAEWOULDBLOCK calmly: it waits again.)
            return WaitResult::kReady;
        case core::WaitEnd::kStopped:
            return WaitResult::kStopped;
        case core::WaitEnd::kFailed:
            RaiseSocketError(static_cast<int>(::GetLastError()));
        case core::WaitEnd::kTimedOut:
            // Round once more, as the condition may hold at the very end.
            break;
        }
    }
}

void Socket::FinishConnect() {
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(AsSocket(Native()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        RaiseLastError();
    }
    if (error != 0) RaiseSocketError(error);
}

std::optional<std::size_t> Socket::TrySend(const char* data, std::size_t size) {
    const int sent = ::send(AsSocket(Native()), data, Piece(size), 0);
    if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
    RaiseLastError();
}

std::optional<std::size_t> Socket::TryReceive(void* buffer, std::size_t capacity) {
    const int received = ::recv(AsSocket(Native()), static_cast<char*>(buffer), Piece(capacity), 0);
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
    RaiseLastError();
}

void Socket::ShutdownSend() noexcept {
    if (IsOpen()) ::shutdown(AsSocket(Native()), SD_SEND);
}

}  // namespace dravenor::net
