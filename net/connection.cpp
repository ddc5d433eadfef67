#include "net/connection.h"

#include <chrono>

#include "core/exception.h"
#include "core/messages.h"
#include "net/http_parser.h"
#include "net/name_lookup.h"
#include "net/socket_error.h"

namespace dravenor::net {
namespace {

using Clock = SpeedGuard::Clock;

}  // namespace

Connection::Connection(const ClientSettings& settings)
    : settings_(settings),
      speed_(settings.lowSpeedLimitBytesPerSecond, settings.lowSpeedTimeMilliseconds),
      deadline_(settings.maxTransferMilliseconds) {}

bool Connection::KeepFor(const std::string& host, std::uint16_t port) {
    if (!IsOpen()) return false;
    if (!EqualsIgnoringCase(host_, host) || port_ != port || !Pending().empty()) {
        Close();
        return false;
    }
    // A server may have closed a kept connection since the last answer; a
    // short look for its close saves sending into a dead connection. Bytes
    // instead of a close are a stray rest of the last answer.
    try {
        char look[256];
        if (socket_.WaitReadable(1) == WaitResult::kReady && socket_.TryReceive(look, sizeof look).has_value()) {
            Close();
            return false;
        }
    } catch (const core::NetworkError&) {
        Close();
        return false;
    }
    return true;
}

void Connection::Open(const std::string& host, std::uint16_t port, const core::Cancellation& cancel) {
    Close();
    // Each wait is bounded by the time the download has left, taken at the
    // same moment as the check that some is left (a bound of 0 is no bound).
    Clock::time_point now = Clock::now();
    FailPastDeadline(now);
    const Ipv4Address address = AddressOf(host, cancel, ResolveIpv4, deadline_.Bound(0, now));
    Socket socket = Socket::StartConnect(address, port);
    now = Clock::now();
    FailPastDeadline(now);
    const bool connected =
        cancel.WaitInSlices(deadline_.Bound(settings_.connectTimeoutMilliseconds, now),
                            [&](int slice) { return socket.WaitConnected(slice) == WaitResult::kReady; });
    if (!connected) {
        FailPastDeadline(Clock::now());
        RaiseSocketError(kWsaTimedOut);
    }
    socket.FinishConnect();
    socket_ = std::move(socket);
    host_ = host;
    port_ = port;
}

void Connection::Close() noexcept {
    socket_.Close();
    inbox_.clear();
    inboxStart_ = 0;
}

void Connection::ShutdownAndClose() noexcept {
    socket_.ShutdownSend();
    Close();
}

void Connection::BeginExchange(int waitMilliseconds, const core::Cancellation& cancel) {
    waitMilliseconds_ = waitMilliseconds;
    cancel_ = cancel;
    receivedInExchange_ = 0;
    speed_.Start(Clock::now());
}

void Connection::Send(std::string_view bytes) { socket_.SendAll(bytes.data(), bytes.size()); }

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
    for (;;) {
        // Receive first: while data keeps coming no wait is needed at all.
        if (const std::optional<std::size_t> received = socket_.TryReceive(room, size)) {
            receivedInExchange_ += *received;
            const Clock::time_point now = Clock::now();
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
    const Clock::time_point now = Clock::now();
    FailPastDeadline(now);
    const bool ready = cancel_.WaitInSlices(deadline_.Bound(waitMilliseconds_, now), [this](int slice) {
        const bool readable = socket_.WaitReadable(slice) == WaitResult::kReady;
        CheckSpeed(Clock::now());
        return readable;
    });
    if (!ready) throw core::ReadTimeout(core::messages::kReadTimeout);
}

void Connection::CheckSpeed(Clock::time_point now) {
    // Too slow for too long is answered like a silent server.
    if (speed_.TooSlow(now)) throw core::ReadTimeout(core::messages::kReadTimeout);
    FailPastDeadline(now);
}

void Connection::FailPastDeadline(Clock::time_point now) const {
    // A download past its total time is answered like a silent server too.
    if (deadline_.Passed(now)) throw core::ReadTimeout(core::messages::kReadTimeout);
}

}  // namespace dravenor::net
