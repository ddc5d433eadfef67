#pragma once
// A loopback HTTP server that plays a script per connection, in the manner
// of curl's test server: the exact bytes to answer (optionally in small
// pieces), stalls, a graceful close or a reset at a given point, and the
// exact request bytes the client must send. It records every byte the client
// sent on each connection so a test can compare them byte for byte.
//
// Every wait is bounded, so a client that misbehaves fails its test instead
// of hanging it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/net/test_socket.h"

namespace dravenor::test {

struct Step {
    enum class Kind { kExpect, kSend, kStall, kClose, kReset, kAwaitClose, kFlood, kDrip };
    Kind kind;
    std::string bytes;
    std::size_t piece = 0;  // Send: bytes per write, 0 for one write; Drip: bytes per write
    int milliseconds = 0;   // Stall; Drip: between bytes
    std::size_t total = 0;  // Flood: bytes in all
};

// Reads one request head (up to its empty line); the bytes given are what the
// client must have sent, with "{port}" standing for the server's port.
Step Expect(std::string request);
// Writes the bytes: in one write, or in pieces of `piece` bytes 1 ms apart.
Step Send(std::string bytes, std::size_t piece = 0);
Step Stall(int milliseconds);
// Sends FIN, then waits for the client to close its side.
Step Close();
// Closes with a reset (RST) at once.
Step Reset();
// Waits for the client to close the connection (Disconnect, or its own
// decision after an answer).
Step AwaitClose();
// A hostile server: writes `pattern` again and again, `total` bytes in all,
// as fast as the client takes them. A client that gives up and closes ends
// the script without a problem.
Step Flood(std::string pattern, std::size_t total);
// The bytes `piece` at a time, `milliseconds` apart; a client that gives up
// ends the script without a problem.
Step Drip(std::string bytes, int milliseconds, std::size_t piece = 1);

// The request heads of our client, with "{port}" for the server's port.
std::string HeadRequest(std::string_view target, std::string_view host = "127.0.0.1:{port}");
std::string GetRequest(std::string_view target, std::string_view host = "127.0.0.1:{port}");

using Script = std::vector<Step>;

// What each script expects to receive, all its kExpect bytes in order.
std::vector<std::string> ExpectedRequestsOf(const std::vector<Script>& scripts);

class ScriptedServer {
public:
    // One script per connection, in the order the client opens them.
    explicit ScriptedServer(std::vector<Script> connections);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // "http://<host>:<port><target>"
    std::string Url(std::string_view target, std::string_view host = "127.0.0.1") const;

    // Waits until connection `index` has finished `steps` steps (a Close counts
    // as finished once its FIN is out). Bounded; false if it did not happen.
    bool WaitForProgress(std::size_t index, std::size_t steps);
    // Waits for the scripts to end. Called by the destructor too.
    void Finish();

    // After Finish: per connection, every byte the client sent, and what the
    // scripts said it must send.
    std::vector<std::string> Requests() const;
    std::vector<std::string> ExpectedRequests() const;
    bool ClientClosed(std::size_t index) const;
    // Problems seen by the server (a connection that never came, a wait that
    // ran out, socket errors); empty when all went to plan.
    std::string Problems() const;

private:
    struct Record {
        std::string received;
        bool clientClosed = false;
        std::size_t progress = 0;
    };

    void Run();
    void Play(std::size_t index, TestSocket& connection);
    void Note(const std::string& problem);
    void Advance(std::size_t index);
    // Flood or Drip; false when the client closed the connection meanwhile.
    bool Pour(const Step& step, TestSocket& connection);

    std::vector<Script> scripts_;
    TestListener listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable progressed_;
    std::vector<Record> records_;
    std::string problems_;
    std::thread thread_;
};

}  // namespace dravenor::test
