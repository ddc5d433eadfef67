// A wait on the client's socket leaves it as it found it, however the wait
// ended: a receive with nothing there still returns at once instead of
// blocking, and the next wait sees the next bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/cancellation.h"
#include "core/exception.h"
#include "socket/socket.h"
#include "tests/net/test_socket.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

using net::SocketCondition;
using net::WaitResult;

// How the first wait ends; the checks after the switch are the same for all four.
enum class WaitEnd { kDataThere, kDataDuringTheWait, kTimeOut, kStop };

struct WaitCase {
    const char* name;
    WaitEnd end;
};

// Found by googletest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

// The client's socket, connected to a peer on loopback.
class ConnectedSocket : public testing::Test {
protected:
    void SetUp() override {
        socket = net::Socket::StartConnect(net::kLoopback, listener.Port());
        // The connect is only started above; writable means it has ended, and FinishConnect then
        // completes it. One thread can play both sides because the system completes the handshake
        // before Accept is called.
        ASSERT_EQ(socket.Wait(SocketCondition::kWritable, 5000, kNoCancel), WaitResult::kReady);
        socket.FinishConnect();
        peer = listener.Accept(5000);
        ASSERT_TRUE(peer.IsOpen());
    }

    TestListener listener = TestListener::OnLoopback();
    net::Socket socket;
    TestSocket peer;
};

class SocketWaitTest : public ConnectedSocket, public testing::WithParamInterface<WaitCase> {};

// Each case must leave the socket with nothing to read, since the shared part below first checks
// for an empty receive and then for new bytes.
TEST_P(SocketWaitTest, SocketStaysNonBlockingAndWaitsAgain) {
    char buffer[16];
    core::StopSource stop;
    switch (GetParam().end) {
    case WaitEnd::kDataThere:
        peer.SendAll("a", 1);
        ASSERT_EQ(socket.Wait(SocketCondition::kReadable, 5000, kNoCancel), WaitResult::kReady);
        // Takes the one byte that was sent, so that nothing is left over for the checks below.
        ASSERT_EQ(socket.TryReceive(buffer, sizeof buffer), std::optional<std::size_t>(1));
        break;
    case WaitEnd::kDataDuringTheWait: {
        std::thread sender([&] {
            // Gives the wait time to begin before the byte arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            peer.SendAll("b", 1);
        });
        const WaitResult result = socket.Wait(SocketCondition::kReadable, 5000, kNoCancel);
        // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the process.
        sender.join();
        ASSERT_EQ(result, WaitResult::kReady);
        ASSERT_EQ(socket.TryReceive(buffer, sizeof buffer), std::optional<std::size_t>(1));
        break;
    }
    case WaitEnd::kTimeOut:
        ASSERT_EQ(socket.Wait(SocketCondition::kReadable, 20, kNoCancel), WaitResult::kTimedOut);
        break;
    case WaitEnd::kStop:
        // Requested before the wait starts, so the wait has to notice a stop that is already set.
        stop.RequestStop();
        ASSERT_EQ(socket.Wait(SocketCondition::kReadable, 5000, stop.Token()), WaitResult::kStopped);
        break;
    }

    // Nothing is there: a blocking socket would hang here.
    const auto start = std::chrono::steady_clock::now();
    // An empty optional means nothing has come yet, while a value of 0 means the peer has closed.
    EXPECT_EQ(socket.TryReceive(buffer, sizeof buffer), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    peer.SendAll("cd", 2);
    ASSERT_EQ(socket.Wait(SocketCondition::kReadable, 5000, kNoCancel), WaitResult::kReady);
    std::size_t got = 0;
    // TCP keeps no message boundaries, so the two bytes may come in one receive or in two.
    while (got < 2) {
        const std::optional<std::size_t> received = socket.TryReceive(buffer + got, sizeof buffer - got);
        if (!received) {
            ASSERT_EQ(socket.Wait(SocketCondition::kReadable, 5000, kNoCancel), WaitResult::kReady);
            continue;
        }
        // Zero would mean the end of the stream, and the loop would go round without getting any
        // further.
        ASSERT_GT(*received, 0u);
        got += *received;
    }
    EXPECT_EQ(std::string(buffer, got), "cd");
}

// The peer's close during a wait wakes it as readable, and the receive then
// reads the end rather than "nothing yet".
TEST_F(ConnectedSocket, ClosingDuringTheWaitWakesItAndReadsAsTheEnd) {
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Close();
    });
    const WaitResult result = socket.Wait(SocketCondition::kReadable, 5000, kNoCancel);
    // Joined before the assertion for the same reason as the sender above.
    closer.join();
    ASSERT_EQ(result, WaitResult::kReady);
    char buffer[4];
    EXPECT_EQ(socket.TryReceive(buffer, sizeof buffer), std::optional<std::size_t>(0));
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ends, SocketWaitTest,
                         testing::Values(WaitCase{"DataAlreadyThere", WaitEnd::kDataThere},
                                         WaitCase{"DataDuringTheWait", WaitEnd::kDataDuringTheWait},
                                         WaitCase{"TimedOut", WaitEnd::kTimeOut}, WaitCase{"Stopped", WaitEnd::kStop}),
                         [](const testing::TestParamInfo<WaitCase>& param) { return param.param.name; });

// A send into a peer that takes nothing waits for room like every other
// wait: its time limit and the stop end it, whichever comes first.
struct SendCase {
    const char* name;
    // The rows that only the stop may end pass -1.
    int timeoutMilliseconds;
    bool stopBefore;
    // The stop comes from a second thread started just before the send. It may land before the
    // send begins to wait or during it, and the result must be the same.
    bool stopFromAnotherThread;
    const char* expected;  // what the send ends with
};

void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

class SendIntoAFullPeer : public ConnectedSocket, public testing::WithParamInterface<SendCase> {};

// More than the two sockets' buffers hold on loopback.
const std::string kMoreThanTheBuffersHold(32 << 20, 'x');

TEST_P(SendIntoAFullPeer, EndsAtItsLimitOrTheStop) {
    const SendCase& row = GetParam();
    core::StopSource stop;
    if (row.stopBefore) stop.RequestStop();
    std::thread stopping;
    if (row.stopFromAnotherThread) stopping = std::thread([&stop] { stop.RequestStop(); });
    // Stays as it is if the send returns normally, which no row expects, so a send that completes
    // fails the test.
    std::string ended = "sent";
    try {
        socket.SendAll(kMoreThanTheBuffersHold.data(), kMoreThanTheBuffersHold.size(), row.timeoutMilliseconds,
                       stop.Token());
    } catch (const core::UpdateCancelled&) {
        // A stop has its own exception type, caught ahead of the general one; other failures are
        // told apart by their message.
        ended = "cancelled";
    } catch (const core::Exception& failure) {
        // A send that runs out of time is expected to report "Read Timeout", the same text as a
        // read.
        ended = failure.Message();
    }
    if (stopping.joinable()) stopping.join();
    EXPECT_EQ(ended, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Ends, SendIntoAFullPeer,
                         testing::Values(SendCase{"TimeLimit", 100, false, false, "Read Timeout"},
                                         SendCase{"StopAlreadyRequested", -1, true, false, "cancelled"},
                                         SendCase{"StopDuringTheWait", -1, false, true, "cancelled"},
                                         SendCase{"StopBeforeTheTimeLimit", 60000, false, true, "cancelled"}),
                         [](const testing::TestParamInfo<SendCase>& param) { return param.param.name; });

// The counterpart to the full peer: 33554432 bytes do not fit the buffers, so the send finishes
// only because the other thread keeps making room.
TEST_F(ConnectedSocket, SendWaitsForRoomWhileThePeerReads) {
    std::size_t received = 0;
    std::thread reading([&] {
        char buffer[65536];
        while (received < kMoreThanTheBuffersHold.size()) {
            const std::size_t got = peer.Receive(buffer, sizeof buffer);
            // A close before all bytes have come ends the loop, and the count below then fails
            // instead of the test hanging.
            if (got == 0) break;
            received += got;
        }
    });
    const core::StopSource stop;
    socket.SendAll(kMoreThanTheBuffersHold.data(), kMoreThanTheBuffersHold.size(), 10000, stop.Token());
    // The count is written by the reading thread without a lock, so it may be read only after the
    // join.
    reading.join();
    EXPECT_EQ(received, kMoreThanTheBuffersHold.size());
}

}  // namespace
}  // namespace dravenor::test
