/*
 * Plays one script per accepted connection on a single background thread while the test drives its
 * client from another. The constructor puts the port into the expected requests and starts the
 * thread. Run then accepts connections in script order and hands each to Play, which walks the
 * steps and records what the client sent. The mutex guards the records and the problem text, and
 * each finished step wakes the waiters in WaitForProgress. A test calls Finish before it compares
 * Requests with ExpectedRequests, as the records still grow until then.
 */
#include "tests/net/scripted_server.h"

#include <chrono>
#include <exception>

#include "core/exception.h"

namespace dravenor::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAcceptWaitMilliseconds = 10000;
// Bounds one reading step and one WaitForProgress call. Pour allows itself four times as much.
constexpr auto kStepLimit = std::chrono::seconds(8);

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Requests are compared byte for byte, so the order, case and spacing of these headers are part of
// what the tests demand of the client.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view host) {
    std::string head;
    head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(host).append("\r\n");
    head.append("Accept: text/html, */*\r\n");
    head.append("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
    return head;
}

// Rounds down to whole milliseconds and never goes below zero: 0.4 ms left gives 0, which
// receiveUntil takes as time run out.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Step Expect(std::string request) { return {Step::Kind::kExpect, std::move(request)}; }
Step Send(std::string bytes, std::size_t piece) { return {Step::Kind::kSend, std::move(bytes), piece}; }
// The steps are filled by position, in the order kind, bytes, piece, milliseconds, total, so the
// zero here only skips the piece size.
Step Stall(int milliseconds) { return {Step::Kind::kStall, {}, 0, milliseconds}; }
Step Close() { return {Step::Kind::kClose, {}}; }
Step Reset() { return {Step::Kind::kReset, {}}; }
Step AwaitClose() { return {Step::Kind::kAwaitClose, {}}; }
Step Flood(std::string pattern, std::size_t total) { return {Step::Kind::kFlood, std::move(pattern), 0, 0, total}; }
// The piece must be at least 1, because Pour advances by it and has no "all in one write" meaning
// for zero as Send has.
Step Drip(std::string bytes, int milliseconds, std::size_t piece) {
    return {Step::Kind::kDrip, std::move(bytes), piece, milliseconds};
}

std::string HeadRequest(std::string_view target, std::string_view host) { return RequestHead("HEAD", target, host); }
std::string GetRequest(std::string_view target, std::string_view host) { return RequestHead("GET", target, host); }

ScriptedServer::ScriptedServer(std::vector<Script> connections)
    : scripts_(std::move(connections)), listener_(TestListener::OnLoopback()), records_(scripts_.size()) {
    port_ = listener_.Port();
    for (Script& script : scripts_) {
        for (Step& step : script) {
            // Only expected requests get the port filled in; bytes to send go out exactly as
            // given.
            if (step.kind == Step::Kind::kExpect) step.bytes = ReplaceAll(step.bytes, "{port}", std::to_string(port_));
        }
    }
    // Started last, when scripts and records are complete. The scripts do not change from here on,
    // which is why they are read without the lock.
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() { Finish(); }

std::string ScriptedServer::Url(std::string_view target, std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(target);
}

void ScriptedServer::Finish() {
    // The check lets a test call Finish and the destructor call it again; joining a thread twice
    // would throw.
    if (thread_.joinable()) thread_.join();
}

bool ScriptedServer::WaitForProgress(std::size_t index, std::size_t steps) {
    std::unique_lock lock(mutex_);
    // Also true once a script has broken off, since Run then sets the progress to the full step
    // count. A true result alone does not prove that the steps were played.
    return progressed_.wait_for(lock, kStepLimit, [&] { return records_.at(index).progress >= steps; });
}

std::vector<std::string> ScriptedServer::Requests() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> requests;
    for (const Record& record : records_) requests.push_back(record.received);
    return requests;
}

std::vector<std::string> ExpectedRequestsOf(const std::vector<Script>& scripts) {
    std::vector<std::string> expected;
    for (const Script& script : scripts) {
        std::string bytes;
        for (const Step& step : script) {
            // A script without an expected request still yields an empty string, which keeps the
            // indexes in line with the connections.
            if (step.kind == Step::Kind::kExpect) bytes += step.bytes;
        }
        expected.push_back(bytes);
    }
    return expected;
}

std::vector<std::string> ScriptedServer::ExpectedRequests() const { return ExpectedRequestsOf(scripts_); }

// Takes the lock itself, so it must not be called with the mutex held.
bool ScriptedServer::ClientClosed(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return records_.at(index).clientClosed;
}

std::string ScriptedServer::Problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

void ScriptedServer::Note(const std::string& problem) {
    std::lock_guard lock(mutex_);
    problems_ += problem + "\n";
}

void ScriptedServer::Advance(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        ++records_[index].progress;
    }
    progressed_.notify_all();
}

// False means only that a send failed. Running out of time returns true, and the script goes on
// with its next step.
bool ScriptedServer::Pour(const Step& step, TestSocket& connection) {
    const Clock::time_point deadline = Clock::now() + kStepLimit * 4;
    std::string block;
    // The block holds whole repeats, so the pattern runs on unbroken from one block to the next:
    // 25 bytes are repeated 656 times to 16400. An empty pattern would never fill it.
    if (step.kind == Step::Kind::kFlood) {
        while (block.size() < 16384) block += step.bytes;
    }
    try {
        if (step.kind == Step::Kind::kDrip) {
            for (std::size_t at = 0; at < step.bytes.size(); at += step.piece) {
                if (Clock::now() > deadline) return true;
                connection.SendAll(step.bytes.data() + at, std::min(step.piece, step.bytes.size() - at));
                std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            }
            return true;
        }
        for (std::size_t sent = 0; sent < step.total && Clock::now() < deadline; sent += block.size()) {
            // The last write is cut to what is left, so exactly the total goes out unless the
            // deadline or a failed send comes first.
            connection.SendAll(block.data(), std::min(block.size(), step.total - sent));
        }
        return true;
    } catch (const core::SocketError&) {
        return false;  // the client gave up, as it should
    }
}

void ScriptedServer::Run() {
    for (std::size_t index = 0; index < scripts_.size(); ++index) {
        try {
            TestSocket connection = listener_.Accept(kAcceptWaitMilliseconds);
            if (!connection.IsOpen()) {
                Note("connection " + std::to_string(index) + " never came");
                // Ends the whole run: each later script would otherwise wait its own ten seconds
                // for a client that has stopped connecting.
                break;
            }
            // Without this, small writes could be held back and merged, and the client would not
            // see the pieces one by one.
            connection.SetNoDelay();
            Play(index, connection);
        } catch (const std::exception& error) {
            Note("connection " + std::to_string(index) + ": " + error.what());
        }
        // Whatever happened, nobody waits for this connection any longer.
        {
            std::lock_guard lock(mutex_);
            records_[index].progress = scripts_[index].size();
        }
        progressed_.notify_all();
    }
    listener_.Close();
}

// Bytes read past one request head stay in unread for the next step. Each way out through a return
// or the end of the script moves them to the record, so surplus bytes from the client show up in
// the comparison.
void ScriptedServer::Play(std::size_t index, TestSocket& connection) {
    std::string unread;  // bytes of the client beyond the request head taken so far
    // Locks the mutex, so it cannot be called where the lock is already held.
    const auto take = [&](std::string bytes) {
        std::lock_guard lock(mutex_);
        records_[index].received += bytes;
    };
    // Reads until `done` says so, the client closes, or the step's time runs out.
    const auto receiveUntil = [&](auto done) -> bool {
        // One deadline for the whole wait: a client that trickles bytes does not extend it.
        const Clock::time_point deadline = Clock::now() + kStepLimit;
        char block[4096];
        while (!done()) {
            const int left = MillisecondsLeft(deadline);
            // Returns without setting clientClosed, which is how awaitClientClose tells a timeout
            // from a close.
            if (left == 0 || !connection.WaitReadable(left)) return false;
            std::size_t received = 0;
            try {
                received = connection.Receive(block, sizeof block);
            } catch (const core::SocketError&) {
                received = 0;  // a reset from the client ends its side as well
            }
            if (received == 0) {
                std::lock_guard lock(mutex_);
                records_[index].clientClosed = true;
                return false;
            }
            unread.append(block, received);
        }
        return true;
    };
    const auto awaitClientClose = [&](const char* what) {
        // The condition is never met, so this reads until the client closes or the time runs out.
        if (!receiveUntil([] { return false; }) && !ClientClosed(index))
            Note(std::string(what) + ": client did not close");
        take(std::exchange(unread, {}));
    };

    for (const Step& step : scripts_[index]) {
        switch (step.kind) {
        case Step::Kind::kExpect: {
            std::size_t end = std::string::npos;
            const bool complete = receiveUntil([&] {
                // Checked before the first receive, so a head that came along with the previous
                // one is found without waiting. The whole buffer is searched again each time
                // because the empty line may arrive split.
                end = unread.find("\r\n\r\n");
                return end != std::string::npos;
            });
            if (!complete) {
                Note("connection " + std::to_string(index) + ": request head incomplete");
                take(std::exchange(unread, {}));
                return;
            }
            // The four bytes of the line ends belong to the head. With "GET / HTTP/1.1\r\n\r\nGET"
            // the end is 14, 18 bytes are taken and "GET" stays.
            take(unread.substr(0, end + 4));
            unread.erase(0, end + 4);
            break;
        }
        case Step::Kind::kSend: {
            // Five bytes in pieces of 2 go out as 2, 2 and 1, with a pause before the second and
            // third.
            const std::size_t piece = step.piece == 0 ? step.bytes.size() : step.piece;
            for (std::size_t at = 0; at < step.bytes.size(); at += piece) {
                if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::size_t size = std::min(piece, step.bytes.size() - at);
                connection.SendAll(step.bytes.data() + at, size);
            }
            break;
        }
        case Step::Kind::kStall:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            break;
        case Step::Kind::kClose:
            // The FIN goes out before the step counts as done. The socket stays open until the
            // client closes, since closing with client bytes still unread can turn the graceful
            // end into a reset.
            connection.ShutdownSend();
            Advance(index);
            awaitClientClose("close");
            connection.Close();
            return;
        case Step::Kind::kReset:
            // Recorded before the step counts as done, so a test woken by it finds the bytes
            // there.
            take(std::exchange(unread, {}));
            connection.ResetOnClose();
            connection.Close();
            Advance(index);
            return;
        case Step::Kind::kAwaitClose:
            awaitClientClose("await close");
            break;
        case Step::Kind::kFlood:
        case Step::Kind::kDrip:
            if (!Pour(step, connection)) {
                std::lock_guard lock(mutex_);
                records_[index].clientClosed = true;
                // Appended directly because take would lock the same mutex a second time.
                records_[index].received += std::exchange(unread, {});
                return;
            }
            break;
        }
        Advance(index);
    }
    take(std::exchange(unread, {}));
}

}  // namespace dravenor::test
