// BSD-socket backend for the native build. errno values and resolver results
// are mapped onto the Windows Sockets codes that the messages are made of.
#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/threads.h"
#include "socket/socket.h"
#include "socket/socket_error.h"

namespace dravenor::net {
namespace {

// Winsock's codes are 10000 plus the BSD errno for the same condition, but
// Linux numbers its errno values differently, so each is mapped by name.
int WsaCodeForErrno(int error) {
    // Linux ECONNREFUSED is 111: adding 10000 would give 10111, which has no text, where its case
    // gives 10061.
    switch (error) {
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
        return 10013;
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
        return 10024;
    case ENFILE:
        return 10024;
    case EAGAIN:
        return 10035;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ; equal ones would be a duplicate case label, which
    // is an error.
    case EWOULDBLOCK:
        return 10035;
#endif
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
        return 10045;
#endif
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    // A send to a peer that has already reset the connection: Winsock reports
    // the reset itself.
    case EPIPE:
        return 10054;
    case ENOBUFS:
        return 10055;
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    default:
        // An errno without a case keeps its own number in the message: Linux EIO, 5, becomes
        // 10005.
        return 10000 + error;
    }
}

// Reads errno, so it must follow the failed call directly, before another call can overwrite the
// value.
[[noreturn]] void RaiseErrno() { RaiseSocketError(WsaCodeForErrno(errno)); }

// Resolver results onto WSAHOST_NOT_FOUND (11001), WSATRY_AGAIN (11002),
// WSANO_RECOVERY (11003) and WSANO_DATA (11004).
int WsaCodeForResolver(int result, int savedErrno) {
    switch (result) {
    case EAI_NONAME:
        return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    case EAI_AGAIN:
        return 11002;
    case EAI_MEMORY:
        return 10055;
    case EAI_SYSTEM:
        // EAI_SYSTEM only says that the cause is in errno, hence the second parameter; the other
        // results ignore it.
        return WsaCodeForErrno(savedErrno);
    default:
        return 11003;
    }
}

bool WouldBlock(int error) noexcept { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// Blocks until the resolver answers. The hints keep the answer to IPv4 and to one socket type, so
// an address is not repeated for each type. No service is given, as the port comes in with
// StartConnect.
Ipv4Address ResolveIpv4(const std::string& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    UniqueAddressList results;
    const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, results.Put());
    if (result != 0) RaiseSocketError(WsaCodeForResolver(result, errno));
    const std::optional<Ipv4Address> address = FirstIpv4(results.Get());
    // A lookup can succeed and still leave FirstIpv4 with nothing to return; that gets the same
    // code as EAI_NODATA.
    if (!address) RaiseSocketError(11004);
    return *address;
}

void CloseNativeSocket(NativeSocket handle) noexcept { ::close(handle); }

// Returns while the connect may still be under way. The caller waits until the socket is writable
// and then calls FinishConnect, which tells success from failure.
Socket Socket::StartConnect(Ipv4Address address, std::uint16_t port) {
    Socket socket;
    // Both flags are set as the socket is created: non-blocking, so that connect returns at once,
    // and close-on-exec, so that no program started meanwhile inherits the descriptor.
    socket.handle_ = UniqueSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!socket.IsOpen()) RaiseErrno();
    const sockaddr_in target = SocketAddressOf(address, port);
    // EINPROGRESS is the normal answer here. After EINTR the connect goes on in the background
    // too, so it is not repeated; a second call would only report EALREADY.
    if (::connect(socket.Native(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        RaiseErrno();
    }
    return socket;
}

void Socket::Close() noexcept { handle_.Reset(); }

WaitResult Socket::Wait(SocketCondition condition, int timeoutMilliseconds, const core::Cancellation& cancel) {
    const core::SystemWaitable socket{Native(),
                                      static_cast<short>(condition == SocketCondition::kReadable ? POLLIN : POLLOUT)};
    switch (core::WaitForSignalOrStop(socket, timeoutMilliseconds, cancel)) {
    case core::WaitEnd::kReady:
        // An error or hang-up counts as ready: the next call says what it is.
        return WaitResult::kReady;
    case core::WaitEnd::kStopped:
        return WaitResult::kStopped;
    case core::WaitEnd::kTimedOut:
        return WaitResult::kTimedOut;
    case core::WaitEnd::kFailed:
        break;
    }
    // Reached only for kFailed, and relies on errno still holding the wait's own error.
    RaiseErrno();
}

// Readiness alone does not mean connected. The outcome is in SO_ERROR, and reading it clears it,
// so a second call would miss the failure. A refused connect yields ECONNREFUSED here and is
// raised as 10061.
void Socket::FinishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Native(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) RaiseErrno();
    if (error != 0) RaiseSocketError(WsaCodeForErrno(error));
}

// May take fewer bytes than asked, so the caller must go on from the returned count. Nothing means
// the send buffer is full: wait, then try again. An interrupted call is simply repeated.
std::optional<std::size_t> Socket::TrySend(const char* data, std::size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE, which ends the
        // process by default; with it the call fails with EPIPE, raised as 10054.
        const ssize_t sent = ::send(Native(), data, size, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (WouldBlock(errno)) return std::nullopt;
        if (errno != EINTR) RaiseErrno();
    }
}

// Zero and nothing differ: for a non-zero capacity, zero means that the peer has finished sending,
// while nothing means that no bytes are there yet.
std::optional<std::size_t> Socket::TryReceive(void* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t received = ::recv(Native(), buffer, capacity, MSG_DONTWAIT);
        if (received >= 0) return static_cast<std::size_t>(received);
        if (WouldBlock(errno)) return std::nullopt;
        if (errno != EINTR) RaiseErrno();
    }
}

// Ends only the sending half, so replies can still be received. A failure is ignored, as a
// noexcept method cannot raise it.
void Socket::ShutdownSend() noexcept {
    if (IsOpen()) ::shutdown(Native(), SHUT_WR);
}

}  // namespace dravenor::net
