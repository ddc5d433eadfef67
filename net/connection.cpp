#include "net/connection.h"

#include <algorithm>
#include <chrono>

#include "core/exception.h"
#include "core/messages.h"
#include "net/http_parser.h"
#include "net/name_lookup.h"
#include "net/socket_error.h"

namespace dravenor::net {
namespace {

using Clock = SpeedGuard::Clock;

// A wait of `total` ms (0 or less: none of ours) cut into slices: each
// slice's length, and whether the time is up after it.
class SlicedWait {
public:
    explicit SlicedWait(int totalMilliseconds)
        : limited_(totalMilliseconds > 0), deadline_(Clock::now() + std::chrono::milliseconds(totalMilliseconds)) {}
    int NextSlice() {
        if (!limited_) return Connection::kSliceMilliseconds;
        left_ = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        slice_ = static_cast<int>(std::clamp<long long>(left_, 0, Connection::kSliceMilliseconds));
        return slice_;
    }
    bool TimeIsUp() const noexcept { return limited_ && left_ <= slice_; }

private:
    bool limited_;
    Clock::time_point deadline_;
    long long left_ = 0;
    int slice_ = 0;
};

}  // namespace

Connection::Connection(const ClientSettings& settings, IdleHandler idle)
    : settings_(settings),
      idle_(std::move(idle)),
      speed_(settings.lowSpeedLimitBytesPerSecond, settings.lowSpeedTimeMilliseconds) {}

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
        if (socket_.WaitReadable(1) == WaitResult::Ready && socket_.TryReceive(look, sizeof look).has_value()) {
            Close();
            return false;
        }
    } catch (const EIdException&) {
        Close();
        return false;
    }
    return true;
}

void Connection::Open(const std::string& host, std::uint16_t port) {
    Close();
    const Ipv4Address address = AddressOf(host, kSliceMilliseconds, idle_);
    Socket socket = Socket::StartConnect(address, port);
    for (SlicedWait wait(settings_.connectTimeoutMilliseconds);;) {
        if (socket.WaitConnected(wait.NextSlice()) == WaitResult::Ready) break;
        if (wait.TimeIsUp()) RaiseSocketError(kWsaTimedOut);
        Idle();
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

void Connection::BeginExchange(int waitMilliseconds) {
    waitMilliseconds_ = waitMilliseconds;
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
    for (SlicedWait wait(waitMilliseconds_);;) {
        const bool ready = socket_.WaitReadable(wait.NextSlice()) == WaitResult::Ready;
        CheckSpeed(Clock::now());
        if (ready) return;
        if (wait.TimeIsUp()) throw EIdReadTimeout(messages::kReadTimeout);
        Idle();
    }
}

void Connection::CheckSpeed(Clock::time_point now) {
    // Too slow for too long is answered like a silent server.
    if (speed_.TooSlow(now)) throw EIdReadTimeout(messages::kReadTimeout);
}

}  // namespace dravenor::net
