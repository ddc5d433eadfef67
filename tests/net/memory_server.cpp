/*
 * Plays scripted servers in memory on a fake clock, so timeouts and slow answers cost no real
 * time. StartConnect pairs each new connection with the next script and creates a Played, which
 * the server and the client's Connection share. Wait, SendAll and TryReceive call Run, which plays
 * the script as far as the present time and the client's bytes allow; Wait moves the clock on to
 * the next event, stop or deadline. Afterwards Requests and Problems tell what the client sent and
 * which scripts were left unfinished. Nothing here is locked, so these calls must not overlap.
 */
#include "tests/net/memory_server.h"

#include <algorithm>
#include <cstring>

#include "socket/socket_error.h"

namespace dravenor::test {
namespace {

// Winsock's numbers, raised as they are on whatever platform the tests run.
constexpr int kConnectionReset = 10054;
constexpr int kConnectionRefused = 10061;
// As much as one write of the loopback server's flood.
constexpr std::size_t kFloodBlock = 16384;

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match everywhere and the loop would not
// end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// The state of one connection. Shared ownership keeps it readable for Requests and Problems after
// the client has destroyed its Connection.
struct MemoryServer::Played {
    std::size_t index = 0;
    const Script* script = nullptr;  // none: a connect beyond the scripts, refused
    std::size_t step = 0;
    std::size_t offset = 0;          // bytes of the step's Send, Drip or Flood given so far
    // Moves on by the script's own pauses, not by the moment Run happens to be called, so delays
    // do not drift.
    net::Clock::TimePoint at{};      // when the current step may act next
    net::Clock::TimePoint sentAt{};  // when the client last sent
    // Kept apart from received because an Expect removes what it has matched, while received stays
    // whole for Requests.
    std::string fromClient;          // sent and not yet taken by an Expect
    std::string received;            // every byte the client sent
    std::string toClient;            // given and not yet read
    // Bytes still in toClient are read first; only then does the client see the end.
    bool finSent = false;
    bool reset = false;
    bool clientClosed = false;
    bool ended = false;  // the script plays no further
};

class MemoryServer::Connection final : public net::Transport {
public:
    Connection(MemoryServer& server, std::shared_ptr<Played> played) : server_(server), played_(std::move(played)) {}
    // Dropping the transport is one way a client closes; scripts waiting in Close or AwaitClose
    // depend on it. The server must outlive the Connection, which holds a plain reference to it.
    ~Connection() override { played_->clientClosed = true; }

    // A refused connect shows here and not in StartConnect, which returns a transport either way.
    void FinishConnect() override {
        if (played_->script == nullptr) net::RaiseSocketError(kConnectionRefused);
    }

    // Each round looks for a stop, then for readiness, and then jumps the clock. With a timeout of
    // 1000 ms and a script step due in 300, the clock moves on by 300 and the round repeats; with
    // nothing due in time it moves on by 1000 and the wait times out.
    net::WaitResult Wait(net::SocketCondition condition, int timeoutMilliseconds,
                         const core::Cancellation& cancel) override {
        Played& played = *played_;
        FakeClock& clock = server_.clock_;
        // TimePoint::max(): no limit.
        const bool limited = timeoutMilliseconds >= 0;
        const net::Clock::TimePoint deadline =
            limited ? clock.Now() + std::chrono::milliseconds(timeoutMilliseconds) : net::Clock::TimePoint::max();
        for (;;) {
            // A stop takes effect only when the clock is looked at, so this must come before the
            // token is asked. A stop and data due at the same moment end as a stop.
            server_.StopWhenDue();
            if (cancel.StopRequested()) return net::WaitResult::kStopped;
            if (condition == net::SocketCondition::kWritable) {
                if (server_.connectsAnswered_) return net::WaitResult::kReady;
            } else {
                server_.Run(played);
                // An end or a reset counts as readable too: the TryReceive that follows returns 0
                // or raises the error.
                if (!played.toClient.empty() || played.finSent || played.reset) return net::WaitResult::kReady;
            }
            const std::optional<net::Clock::TimePoint> next =
                condition == net::SocketCondition::kWritable ? server_.NextStop() : server_.NextEvent(played);
            // An event exactly at the deadline still counts as in time.
            if (next && *next <= deadline) {
                clock.AdvanceTo(*next);
                continue;
            }
            // Neither clock nor script could end this wait, so it is noted for Problems and ended
            // as stopped, which keeps the test from hanging.
            if (!limited) {
                server_.Note("connection " + std::to_string(played.index) +
                             ": a wait without a limit that nothing ends");
                return net::WaitResult::kStopped;
            }
            clock.AdvanceTo(deadline);
            server_.StopWhenDue();
            return net::WaitResult::kTimedOut;
        }
    }

    // The peer in memory always has room: a send never waits.
    void SendAll(std::string_view bytes, int /*timeoutMilliseconds*/, const core::Cancellation& /*cancel*/) override {
        Played& played = *played_;
        if (played.reset) net::RaiseSocketError(kConnectionReset);
        played.received.append(bytes);
        played.fromClient.append(bytes);
        // Must be set before Run, where an Expect takes it as the time the request came.
        played.sentAt = server_.clock_.Now();
        server_.Run(played);
    }

    // A reset comes before everything else, then unread bytes, then 0 for the end of the stream.
    // An empty optional means nothing has arrived yet.
    std::optional<std::size_t> TryReceive(char* room, std::size_t size) override {
        Played& played = *played_;
        server_.Run(played);
        if (played.reset) net::RaiseSocketError(kConnectionReset);
        if (!played.toClient.empty()) {
            const std::size_t take = std::min(size, played.toClient.size());
            std::memcpy(room, played.toClient.data(), take);
            played.toClient.erase(0, take);
            return take;
        }
        if (played.finSent) return 0;
        return std::nullopt;
    }

    void ShutdownSend() noexcept override { played_->clientClosed = true; }

private:
    MemoryServer& server_;
    std::shared_ptr<Played> played_;
};

// Expected heads may say {port} where the client will send the server's port, so both sides
// compare equal. Other steps keep their bytes untouched.
MemoryServer::MemoryServer(std::vector<Script> connections)
    : scripts_(std::move(connections)), stop_(std::make_unique<core::StopSource>()) {
    for (Script& script : scripts_) {
        for (Step& step : script) {
            if (step.kind == Step::Kind::kExpect) step.bytes = ReplaceAll(step.bytes, "{port}", std::to_string(kPort));
        }
    }
}

MemoryServer::~MemoryServer() = default;

std::string MemoryServer::Url(std::string_view target, std::string_view host) {
    return "http://" + std::string(host) + ":" + std::to_string(kPort) + std::string(target);
}

// Counted from the clock's start and not from this call: 500 ms means the same moment however far
// the clock has already moved.
core::Cancellation MemoryServer::StopAt(std::chrono::milliseconds afterStart) {
    stopAt_ = FakeClock::kStart + afterStart;
    return stop_->Token();
}

void MemoryServer::StopWhenDue() noexcept {
    if (stopAt_ && clock_.Now() >= *stopAt_) stop_->RequestStop();
}

std::unique_ptr<net::Transport> MemoryServer::StartConnect(const std::string& host, std::uint16_t port,
                                                           const core::Cancellation&, net::Clock::TimePoint) {
    dialled_.push_back(host + ":" + std::to_string(port));
    auto played = std::make_shared<Played>();
    // Taken before the push below, so the first connection gets index 0 and the first script.
    played->index = played_.size();
    played->at = clock_.Now();
    if (played->index < scripts_.size()) {
        played->script = &scripts_[played->index];
    } else {
        Note("connection " + std::to_string(played->index) + " is beyond the scripts");
    }
    played_.push_back(played);
    return std::make_unique<Connection>(*this, played);
}

// Plays the steps that are due. A return leaves the current step in place, to be resumed by a
// later call; a break finishes it and goes on to the next.
void MemoryServer::Run(Played& played) {
    if (played.script == nullptr) return;
    const net::Clock::TimePoint now = clock_.Now();
    while (!played.ended && played.step < played.script->size() && played.at <= now) {
        const Step& step = (*played.script)[played.step];
        switch (step.kind) {
        case Step::Kind::kExpect: {
            // Waits only for the empty line that ends a head. Its content is not compared here;
            // tests do that with Requests.
            const std::size_t end = played.fromClient.find("\r\n\r\n");
            if (end == std::string::npos) return;
            played.fromClient.erase(0, end + 4);
            // The answer cannot start before the request: if the client sends at 200 ms, a
            // following Stall of 300 ends at 500, even when this step was reached at 0.
            played.at = std::max(played.at, played.sentAt);
            break;
        }
        case Step::Kind::kSend:
        case Step::Kind::kDrip: {
            const bool drip = step.kind == Step::Kind::kDrip;
            if (drip && played.clientClosed) {
                played.ended = true;  // the client gave up, as it should
                return;
            }
            const std::size_t piece = step.piece == 0 ? step.bytes.size() : step.piece;
            const auto pause = std::chrono::milliseconds(drip ? step.milliseconds : 1);
            while (played.offset < step.bytes.size() && played.at <= now) {
                // The append stops at the end of the bytes, so the last piece may be shorter. The
                // offset may then exceed the size, which is why it is compared with < below.
                played.toClient.append(step.bytes, played.offset, piece);
                played.offset += piece;
                // Drip also pauses after its last piece, Send does not. Five bytes in pieces of
                // two: Send gives them at 0, 1 and 2 ms and is done at 2; a Drip of 10 ms gives
                // them at 0, 10 and 20 and is done at 30.
                if (drip || played.offset < step.bytes.size()) played.at += pause;
            }
            if (played.offset < step.bytes.size() || played.at > now) return;
            break;
        }
        case Step::Kind::kFlood: {
            if (played.clientClosed) {
                played.ended = true;
                return;
            }
            if (!played.toClient.empty()) return;  // as fast as the client takes it, no faster
            // The step's bytes are repeated until the block is full, so they must not be empty. A
            // total of 40000 with 16 bytes to repeat goes out as 16384, 16384 and 7232.
            std::string block;
            while (block.size() < kFloodBlock) block += step.bytes;
            const std::size_t size = std::min(block.size(), step.total - played.offset);
            played.toClient.append(block, 0, size);
            played.offset += size;
            if (played.offset < step.total) return;
            break;
        }
        case Step::Kind::kStall:
            played.at += std::chrono::milliseconds(step.milliseconds);
            break;
        case Step::Kind::kClose:
            // The client can see the end at once, but the step stays current until the client
            // closes too, so that Problems can report one that does not. Steps after a Close are
            // not played.
            played.finSent = true;
            if (!played.clientClosed) return;
            played.ended = true;
            return;
        case Step::Kind::kReset:
            played.reset = true;
            // Bytes not yet read are lost with a reset, so the client gets the error and not the
            // rest of the data.
            played.toClient.clear();
            played.ended = true;
            return;
        case Step::Kind::kAwaitClose:
            if (!played.clientClosed) return;
            break;
        }
        ++played.step;
        // Send, Drip and Flood share this count, so the next step must begin at zero.
        played.offset = 0;
    }
}

std::optional<net::Clock::TimePoint> MemoryServer::NextEvent(const Played& played) const {
    std::optional<net::Clock::TimePoint> next = NextStop();
    const bool playing = played.script != nullptr && !played.ended && played.step < played.script->size();
    // A step whose time has come but which has not finished waits for the client, not for the
    // clock, and so gives no event.
    if (playing && played.at > clock_.Now() && (!next || played.at < *next)) next = played.at;
    return next;
}

std::optional<net::Clock::TimePoint> MemoryServer::NextStop() const {
    // A stop already made is no future event. Returning its past time would keep a Wait that uses
    // another token going round without end.
    if (stop_->StopRequested()) return std::nullopt;
    return stopAt_;
}

std::vector<std::string> MemoryServer::Requests() const {
    std::vector<std::string> requests;
    for (const auto& played : played_) requests.push_back(played->received);
    return requests;
}

std::vector<std::string> MemoryServer::ExpectedRequests() const { return ExpectedRequestsOf(scripts_); }

// Throws std::out_of_range for a connection that was not made.
bool MemoryServer::ClientClosed(std::size_t index) const { return played_.at(index)->clientClosed; }

// An empty result means that no script was left waiting for a connection, a request head or a
// close.
std::string MemoryServer::Problems() const {
    std::string problems = problems_;
    for (std::size_t index = played_.size(); index < scripts_.size(); ++index) {
        problems += "connection " + std::to_string(index) + " never came\n";
    }
    for (const auto& played : played_) {
        if (played->script == nullptr || played->ended || played->step >= played->script->size()) continue;
        const std::string name = "connection " + std::to_string(played->index);
        switch ((*played->script)[played->step].kind) {
        case Step::Kind::kExpect:
            // The head may have come in full while the step's time has not, so the bytes decide
            // and not the step alone.
            if (played->fromClient.find("\r\n\r\n") == std::string::npos) {
                problems += name + ": request head incomplete\n";
            }
            break;
        case Step::Kind::kClose:
        case Step::Kind::kAwaitClose:
            if (!played->clientClosed) problems += name + ": client did not close\n";
            break;
        // A client may leave in the middle of a Send, Drip, Flood or Stall, so those are not
        // reported.
        default:
            break;
        }
    }
    return problems;
}

}  // namespace dravenor::test
