#include "http/connection.h"

#include <algorithm>
#include <chrono>

#include "core/exception.h"
#include "core/messages.h"
#include "core/text_rules.h"
#include "http/tunnel.h"
#include "socket/socket_error.h"

namespace dravenor::net {
namespace {

// A send waits for room as long as a read waits for data (0 or less: no limit).
int SendWaitLimit(int waitMilliseconds) noexcept { return waitMilliseconds > 0 ? waitMilliseconds : -1; }

}  // namespace

Connection::Connection(const ClientSettings& settings, const Clock& clock, Dialer& dialer)
    : settings_(settings),
      clock_(clock),
      dialer_(dialer),
      proxies_(settings.connectTimeoutMilliseconds),
      speed_(settings.lowSpeedLimitBytesPerSecond, settings.lowSpeedTimeMilliseconds),
      deadline_(settings.maxTransferMilliseconds) {}

Connection::~Connection() = default;

bool Connection::ReusableFor(const UrlParts& url) {
    if (!IsOpen()) return false;
    if (secure_ != url.secure || !core::EqualsIgnoringCase(host_, url.host) || port_ != url.port ||
        !Pending().empty() || (tls_ && tls_->HasPending())) {
        Close();
        return false;
    }
    // A server may have closed a kept connection since the last answer (an
    // idle timeout); one receive that does not wait sees a close that has
    // arrived and saves sending into a dead connection. A close still on its
    // way is met by the request's one retry on a new connection. Bytes
    // instead of a close are a stray rest of the last answer.
    try {
        char look[256];
        if (transport_->TryReceive(look, sizeof look).has_value()) {
            Close();
            return false;
        }
    } catch (const core::NetworkError&) {
        Close();
        return false;
    }
    return true;
}

void Connection::Open(const UrlParts& url, const core::Cancellation& cancel) {
    Close();
    // A stop asked for already ends the request here: the first proxy
    // lookup of a process loads WinHTTP, which alone takes tens of ms under Wine.
    cancel.Checkpoint();
    const ProxyRoutes routes = proxies_.ProxyFor(url, cancel);
    if (url.secure && !settings_.tlsPins) throw core::NetworkError(core::messages::kTlsPinsMalformed);
    ConnectAlong(routes, url, cancel);
    secure_ = url.secure;
    host_ = url.host;
    port_ = url.port;
    try {
        // The tunnel's answer and the handshake are held to an answer's bounds.
        BeginExchange(settings_.readTimeoutMilliseconds, cancel);
        if (proxy_ && url.secure) OpenTunnel(transportStream_, url, *proxy_);
        if (url.secure) tls_ = TlsSession::Start(transportStream_, url.host, TlsPolicy{*settings_.tlsPins});
    } catch (...) {
        Close();
        throw;
    }
}

void Connection::ConnectAlong(const ProxyRoutes& routes, const UrlParts& url, const core::Cancellation& cancel) {
    // In order, as WinHTTP and browsers do: a route that cannot be connected
    // (refused, no answer within the connect timeout, a name not found) gives
    // way to the next; the last one's failure is the request's. Each try is
    // held to the transfers' total time as well.
    for (std::size_t next = 0; next < routes.size(); ++next) {
        const ProxyRoute& route = routes[next];
        try {
            Connect(route ? route->host : url.host, route ? route->port : url.port, cancel);
            proxy_ = route;
            return;
        } catch (const core::SocketError&) {
            if (next + 1 == routes.size()) throw;
        }
    }
}

void Connection::Connect(const std::string& host, std::uint16_t port, const core::Cancellation& cancel) {
    // The lookup and the connect wait at most until the download's time is up too.
    FailPastDeadline(clock_.Now());
    std::unique_ptr<Transport> transport = dialer_.StartConnect(host, port, cancel, deadline_.At());
    const int connectLimit = settings_.connectTimeoutMilliseconds;
    const Clock::TimePoint connectDeadline =
        connectLimit > 0 ? clock_.Now() + std::chrono::milliseconds(connectLimit) : Clock::TimePoint::max();
    for (bool connected = false; !connected;) {
        const Clock::TimePoint now = clock_.Now();
        const int timeout = WaitTimeoutUntil(std::min(connectDeadline, deadline_.At()), now);
        switch (transport->Wait(SocketCondition::kWritable, timeout, cancel)) {
        case WaitResult::kReady:
            connected = true;
            break;
        case WaitResult::kStopped:
            throw core::UpdateCancelled();
        case WaitResult::kTimedOut: {
            const Clock::TimePoint end = clock_.Now();
            FailPastDeadline(end);
            if (end >= connectDeadline) RaiseSocketError(kWsaTimedOut);
            break;  // woken a little before a limit: wait for the rest
        }
        }
    }
    transport->FinishConnect();
    transport_ = std::move(transport);
}

void Connection::Close() noexcept {
    tls_.reset();
    proxy_.reset();
    transport_.reset();
    inbox_.clear();
    inboxStart_ = 0;
}

void Connection::ShutdownAndClose() noexcept {
    if (tls_) tls_->Shutdown(transportStream_);
    if (transport_) transport_->ShutdownSend();
    Close();
}

void Connection::BeginExchange(int waitMilliseconds, const core::Cancellation& cancel) {
    waitMilliseconds_ = waitMilliseconds;
    cancel_ = cancel;
    receivedInExchange_ = 0;
    speed_.Start(clock_.Now());
}

void Connection::Send(std::string_view bytes) {
    if (tls_) {
        tls_->Send(transportStream_, bytes);
    } else {
        transport_->SendAll(bytes, SendWaitLimit(waitMilliseconds_), cancel_);
    }
}

void Connection::TransportStream::SendAll(std::string_view bytes) {
    connection.transport_->SendAll(bytes, SendWaitLimit(connection.waitMilliseconds_), connection.cancel_);
}

std::size_t Connection::TransportStream::ReceiveSome(char* room, std::size_t size) {
    return connection.ReceiveFromTransport(room, size);
}

void Connection::Consume(std::size_t count) noexcept {
    inboxStart_ += count;
    if (inboxStart_ == inbox_.size()) {
        inbox_.clear();
        inboxStart_ = 0;
    }
}

std::size_t Connection::ReceiveIntoInbox() {
    if (inboxStart_ > 0) {
        inbox_.erase(0, inboxStart_);
        inboxStart_ = 0;
    }
    const std::size_t old = inbox_.size();
    inbox_.resize(old + kReceiveBlock);
    std::size_t received = 0;
    try {
        received = ReceiveInto(inbox_.data() + old, kReceiveBlock);
    } catch (...) {
        inbox_.resize(old);
        throw;
    }
    inbox_.resize(old + received);
    return received;
}

std::size_t Connection::ReceiveInto(char* room, std::size_t size) {
    if (tls_) return tls_->Receive(transportStream_, room, size);
    return ReceiveFromTransport(room, size);
}

std::size_t Connection::ReceiveFromTransport(char* room, std::size_t size) {
    for (;;) {
        // Receive first: while data keeps coming no wait is needed at all.
        if (const std::optional<std::size_t> received = transport_->TryReceive(room, size)) {
            receivedInExchange_ += *received;
            const Clock::TimePoint now = clock_.Now();
            speed_.Count(*received, now);
            if (*received > 0) CheckSpeed(now);
            return *received;
        }
        WaitForData();
    }
}

std::size_t Connection::ReceiveFull(char* room, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t received = ReceiveInto(room + got, size - got);
        if (received == 0) break;
        got += received;
    }
    return got;
}

void Connection::WaitForData() {
    const Clock::TimePoint start = clock_.Now();
    const Clock::TimePoint readDeadline =
        waitMilliseconds_ > 0 ? start + std::chrono::milliseconds(waitMilliseconds_) : Clock::TimePoint::max();
    for (;;) {
        const Clock::TimePoint now = clock_.Now();
        const int timeout = WaitTimeoutUntil(std::min({readDeadline, speed_.FailsAt(now), deadline_.At()}), now);
        switch (transport_->Wait(SocketCondition::kReadable, timeout, cancel_)) {
        case WaitResult::kReady:
            return;
        case WaitResult::kStopped:
            throw core::UpdateCancelled();
        case WaitResult::kTimedOut: {
            const Clock::TimePoint end = clock_.Now();
            CheckSpeed(end);
            if (end >= readDeadline) throw core::ReadTimeout(core::messages::kReadTimeout);
            break;  // woken a little before a limit: wait for the rest
        }
        }
    }
}

void Connection::CheckSpeed(Clock::TimePoint now) {
    // Too slow for too long is answered like a silent server.
    if (speed_.TooSlow(now)) throw core::ReadTimeout(core::messages::kReadTimeout);
    FailPastDeadline(now);
}

void Connection::FailPastDeadline(Clock::TimePoint now) const {
    // A download past its total time is answered like a silent server too.
    if (deadline_.Passed(now)) throw core::ReadTimeout(core::messages::kReadTimeout);
}

}  // namespace dravenor::net
