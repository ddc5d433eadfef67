#pragma once
// The scripts of scripted_server.h played in memory on a clock of the test's
// own: no port, no thread, no sleep. The client under test is handed the
// server as its dialer and the server's clock as its clock; the clock moves
// only while the client waits, straight to the next thing the script does or
// to the end of the wait, whichever is first. A case of many seconds takes
// microseconds, and each limit is met to the millisecond.
//
// The server plays the steps as a loopback peer would: Send pieces 1 ms
// apart, Drip pieces `milliseconds` apart, a Stall moves the next step's
// time on, Flood refills whenever the client has taken the last block,
// Close is the peer's FIN, Reset discards what was not read and fails every
// later call (WSAECONNRESET). A wait that nothing could ever end (no limit,
// no stop, nothing left in the script) is a fault of the client: it is noted
// as a problem and ends as a stop would.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancellation.h"
#include "http/clock.h"
#include "http/transport.h"
#include "tests/net/scripted_server.h"

namespace dravenor::test {

class FakeClock final : public net::Clock {
public:
    TimePoint Now() const noexcept override { return now_; }
    void AdvanceTo(TimePoint when) noexcept {
        if (when > now_) now_ = when;
    }
    // The time passed since the clock was made.
    std::chrono::milliseconds Elapsed() const noexcept {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - kStart);
    }

    // An arbitrary point far from the steady clock's epoch, so that
    // arithmetic before it stays in range.
    static constexpr TimePoint kStart = TimePoint{} + std::chrono::hours(1000);

private:
    TimePoint now_ = kStart;
};

class MemoryServer final : public net::Dialer {
public:
    // One script per connection, in the order the client opens them.
    explicit MemoryServer(std::vector<Script> connections);
    ~MemoryServer() override;
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    FakeClock& Clock() noexcept { return clock_; }
    // "http://<host>:8080<target>"; "{port}" in the scripts stands for 8080.
    static std::string Url(std::string_view target, std::string_view host = "127.0.0.1");
    static constexpr std::uint16_t kPort = 8080;

    // Connects are never answered (a server behind a filter that drops them).
    void LeaveConnectsUnanswered() noexcept { connectsAnswered_ = false; }
    // The stop of the returned cancellation is requested once the clock
    // reaches `afterStart` past the clock's start, as the window's thread
    // would ask for it while the client waits.
    core::Cancellation StopAt(std::chrono::milliseconds afterStart);

    std::unique_ptr<net::Transport> StartConnect(const std::string& host, std::uint16_t port,
                                                 const core::Cancellation& cancel,
                                                 net::Clock::TimePoint giveUpAt) override;

    // Per connection opened, every byte the client sent, and what the
    // scripts said it must send.
    std::vector<std::string> Requests() const;
    std::vector<std::string> ExpectedRequests() const;
    std::size_t ConnectionsOpened() const noexcept { return played_.size(); }
    bool ClientClosed(std::size_t index) const;
    // The hosts and ports the client dialled, "host:port" each.
    const std::vector<std::string>& Dialled() const noexcept { return dialled_; }
    // What went against the scripts (a connection never opened or one too
    // many, a request head never completed, a close the client never made, a
    // wait without end); empty when all went to plan.
    std::string Problems() const;

    struct Played;

private:
    class Connection;
    friend class Connection;

    // Plays what the script of `played` does up to the clock's time.
    void Run(Played& played);
    // The next moment at which something happens that a wait could see: a
    // step of `played` that is due, or the stop. None when nothing ever will.
    std::optional<net::Clock::TimePoint> NextEvent(const Played& played) const;
    // When the stop is still to be requested; none when it was or never will be.
    std::optional<net::Clock::TimePoint> NextStop() const;
    // Requests the stop once its time has come.
    void StopWhenDue() noexcept;
    void Note(const std::string& problem) { problems_ += problem + "\n"; }

    std::vector<Script> scripts_;
    std::vector<std::shared_ptr<Played>> played_;
    std::vector<std::string> dialled_;
    FakeClock clock_;
    bool connectsAnswered_ = true;
    std::unique_ptr<core::StopSource> stop_;
    std::optional<net::Clock::TimePoint> stopAt_;
    std::string problems_;
};

}  // namespace dravenor::test
