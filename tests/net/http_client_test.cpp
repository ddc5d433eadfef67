// The client's connection rules, waits and failures that need a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/cancellation.h"
#include "core/exception.h"
#include "http/body_sink.h"
#include "http/http_client.h"
#include "socket/socket.h"
#include "tests/net/scripted_server.h"
#include "tests/net/test_socket.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Ok(const std::string& headers, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

const std::string kHead = HeadRequest("/x");
const std::string kGet = GetRequest("/x");
const std::string kShortOk = Ok("Content-Length: 2\r\n");

template <typename Action>
std::string MessageOf(Action action) {
    try {
        action();
    } catch (const core::Exception& error) {
        return error.Message();
    }
    return "(no failure)";
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A request's progress that must not report any bytes.
class NoWorkExpected : public net::ProgressSink {
public:
    explicit NoWorkExpected(const char* why) : why_(why) {}
    void TransferStarted(std::uint64_t) override {}
    void TransferProgressed(std::uint64_t) override { ADD_FAILURE() << why_; }
    void TransferEnded() override {}

private:
    const char* why_;
};

TEST(HttpClient, DisconnectClosesAndTheNextRequestReconnects) {
    ScriptedServer server(
        {{Expect(kHead), Send(kShortOk), AwaitClose()}, {Expect(kHead), Send(kShortOk), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    client.Disconnect();  // nothing open: nothing happens
    client.Head(server.Url("/x"), kNoCancel);
    client.Disconnect();
    ASSERT_TRUE(server.WaitForProgress(0, 3));
    EXPECT_TRUE(server.ClientClosed(0));
    client.Disconnect();
    client.Head(server.Url("/x"), kNoCancel);
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

#ifndef _WIN32
// A build without the system's TLS refuses https: not one byte of the request
// may go out in the clear.
TEST(HttpClient, HttpsWithoutTlsSendsNothing) {
    ScriptedServer server({{AwaitClose()}});
    net::HttpClient client(BuildSettings());
    std::string url = server.Url("/x");
    url.replace(0, 4, "https");
    EXPECT_EQ(MessageOf([&] { client.Head(url, kNoCancel); }), "HTTPS is not available in this build");
    client.Disconnect();
    server.Finish();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "");
}
#endif

TEST(HttpClient, KeptConnectionServesTheNextRequest) {
    ScriptedServer server({{Expect(kHead), Send(kShortOk), Expect(kHead), Send(kShortOk), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    client.Head(server.Url("/x"), kNoCancel);
    client.Head(server.Url("/x", "127.0.0.1"), kNoCancel);
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

TEST(HttpClient, SilentCloseByServerIsNoticedBeforeTheNextRequest) {
    ScriptedServer server({{Expect(kHead), Send(kShortOk), Close()},
                           {Expect(kGet), Send(Ok("Content-Length: 2\r\n", "ok")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    client.Head(server.Url("/x"), kNoCancel);
    // The server's FIN is out before the GET goes: the look before reuse sees it.
    ASSERT_TRUE(server.WaitForProgress(0, 3));
    MemorySink body;
    client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel);
    EXPECT_EQ(body.body, "ok");
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

TEST(HttpClient, OtherHostNameOrPortClosesTheConnection) {
    const std::string upperHead = HeadRequest("/x", "LOCALHOST:{port}");
    const std::string lowerHead = HeadRequest("/x", "localhost:{port}");
    ScriptedServer first({{Expect(kHead), Send(kShortOk), AwaitClose()},
                          // Host names are compared without letter case.
                          {Expect(upperHead), Send(kShortOk), Expect(lowerHead), Send(kShortOk), AwaitClose()}});
    ScriptedServer second({{Expect(kHead), Send(kShortOk), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    client.Head(first.Url("/x"), kNoCancel);
    client.Head(first.Url("/x", "LOCALHOST"), kNoCancel);  // same address, other name
    ASSERT_TRUE(first.WaitForProgress(0, 3));
    client.Head(first.Url("/x", "localhost"), kNoCancel);
    client.Head(second.Url("/x"), kNoCancel);  // other port
    ASSERT_TRUE(first.WaitForProgress(1, 5));
    client.Disconnect();
    first.Finish();
    second.Finish();
    EXPECT_EQ(first.Requests(), first.ExpectedRequests());
    EXPECT_EQ(second.Requests(), second.ExpectedRequests());
    EXPECT_EQ(first.Problems() + second.Problems(), "");
}

TEST(HttpClient, EachRequestReturnsWhatItsAnswerSaid) {
    ScriptedServer server({{Expect(kHead), Send(Ok("Content-Length: 42\r\n")), Expect(kHead),
                            Send("HTTP/1.1 203 Non-Authoritative Information\r\n\r\n"), Expect(kGet),
                            Send(Ok("Content-Length: 2\r\n", "ok")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    const net::Answer announced = client.Head(server.Url("/x"), kNoCancel);
    EXPECT_EQ(announced.status, 200);
    EXPECT_EQ(announced.contentLength, 42);
    const net::Answer unannounced = client.Head(server.Url("/x"), kNoCancel);
    EXPECT_EQ(unannounced.status, 203);
    EXPECT_EQ(unannounced.contentLength, -1);
    MemorySink body;
    const net::Answer got = client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.contentLength, 2);
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

TEST(HttpClient, RefusedConnection) {
    std::uint16_t port = 0;
    {
        TestListener closed = TestListener::OnLoopback();
        port = closed.Port();
    }
    net::HttpClient client(BuildSettings());
    try {
        client.Head("http://127.0.0.1:" + std::to_string(port) + "/x", kNoCancel);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const core::SocketError& error) {
        EXPECT_EQ(error.Code(), 10061);
        EXPECT_EQ(error.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
}

TEST(HttpClient, UnknownHostName) {
    net::HttpClient client(BuildSettings());
    try {
        client.Head("http://no-such-host.invalid/x", kNoCancel);
        ADD_FAILURE() << "resolved a name under .invalid";
    } catch (const core::SocketError& error) {
        // A machine without any resolver (a private network namespace, as the
        // test script gives the Windows stages) cannot even ask: 11002.
        if (error.Code() == 11002) {
            EXPECT_EQ(error.Message().rfind("Socket Error # 11002\r\n", 0), 0u) << error.Message();
        } else {
            EXPECT_EQ(error.Code(), 11001);
            EXPECT_EQ(error.Message(), "Socket Error # 11001\r\nHost not found.");
        }
    }
}

// A wait that nothing can stop (the socket alone in the system's wait) still
// ends at the read timeout; the build's own timeout is met in memory
// (ClientTiming.TheBuildsReadTimeoutEndsASilentServer).
TEST(HttpClient, ServerThatSendsNothingTimesOut) {
    ScriptedServer server({{Expect(kHead), AwaitClose()}});
    net::HttpClient client(WithReadTimeout(1000));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Head(server.Url("/x"), kNoCancel); }), "Read Timeout");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 6);
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
}

// A body cut off after some writes: the sink got exactly the first bytes of
// the body, and it was let go of them on the way out (it reads the last
// write's bytes only then, from blocks that must still be there).
TEST(HttpClient, ACutOffBodyLeavesTheSinkWithWholeWritesOfItsStart) {
    std::string large(3 * 1048576, 'x');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 4096);
    ScriptedServer server(
        {{Expect(kGet),
          Send(Ok("Content-Length: " + std::to_string(large.size()) + "\r\n", large.substr(0, 1572864 + 777)), 300000),
          Close()}});
    net::HttpClient client(BuildSettings());
    MemorySink body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel); }),
              "Connection Closed Gracefully.");
    server.Finish();
    EXPECT_GT(body.handed, 0u);
    EXPECT_EQ(body.body.size(), body.handed);
    EXPECT_TRUE(body.body == large.substr(0, body.body.size()));
    EXPECT_EQ(body.calls, std::vector<std::string>{"open " + std::to_string(large.size())});
}

// A success body reaches the sink in writes of a write's worth (256 KiB) to
// the block's size (1.25 MiB) and a last smaller one, after one Open with the
// announced length; the client commits nothing.
TEST(HttpClient, SuccessBodyStreamsInLargeWrites) {
    std::string large(5 * 1048576 + 100, 'x');
    for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>(i / 4096);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "length");
        const std::string answer =
            chunked ? Ok("Transfer-Encoding: chunked\r\n", "300000\r\n" + large.substr(0, 3145728) + "\r\n" +
                                                               "200064\r\n" + large.substr(3145728) + "\r\n0\r\n\r\n")
                    : Ok("Content-Length: " + std::to_string(large.size()) + "\r\n", large);
        ScriptedServer server({{Expect(kGet), Send(answer, 300000), AwaitClose()}});
        net::HttpClient client(BuildSettings());
        MemorySink body;
        client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel);
        client.Disconnect();
        server.Finish();
        EXPECT_EQ(body.body, large);
        EXPECT_EQ(body.calls, std::vector<std::string>{chunked ? "open ?" : "open " + std::to_string(large.size())});
        ASSERT_FALSE(body.writes.empty());
        for (std::size_t i = 0; i + 1 < body.writes.size(); ++i) {
            EXPECT_GE(body.writes[i], net::BodySink::kWriteBlock) << "write " << i;
            EXPECT_LE(body.writes[i], net::BodySink::kWriteBlock + net::BodySink::kLargestReceive) << "write " << i;
        }
        EXPECT_LE(body.writes.size(), large.size() / net::BodySink::kWriteBlock + 1);
    }
}

// Records each chunk's transfer: its announced length, the counts reported,
// whether it ended.
class TransferLog : public net::ProgressSink {
public:
    struct Transfer {
        std::uint64_t announced = 0;
        std::vector<std::uint64_t> counts;
        bool ended = false;
    };
    void TransferStarted(std::uint64_t announced) override { transfers.push_back({announced, {}, false}); }
    void TransferProgressed(std::uint64_t count) override { transfers.back().counts.push_back(count); }
    void TransferEnded() override { transfers.back().ended = true; }
    std::vector<Transfer> transfers;
};

// Chunks of any size, arriving after the head in pieces of any size (so that
// a receive brings several chunks, or ends inside a size line or a line
// end): the data is exactly the chunks' data, and each chunk is a transfer
// that counts up to its length in steps of at most 32768 bytes and ends.
struct ChunkedPieces {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t piece;  // bytes per send, 1 ms apart; 0: one send
};

class ChunkedPiecesTest : public testing::TestWithParam<ChunkedPieces> {};

TEST_P(ChunkedPiecesTest, DataAndTransfersAreExact) {
    const ChunkedPieces& c = GetParam();
    std::string data;
    std::string wire;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        std::string chunk(c.sizes[i], static_cast<char>('a' + i));
        for (std::size_t j = 0; j < chunk.size(); j += 251) chunk[j] = static_cast<char>(j / 251);
        char line[32];
        std::snprintf(line, sizeof line, i % 2 ? "%zx;ext=%zu\r\n" : "%zX\r\n", c.sizes[i], i);
        wire += line + chunk + "\r\n";
        data += chunk;
    }
    wire += "0\r\nTrailer: x\r\n\r\n";
    ScriptedServer server(
        {{Expect(kGet), Send(Ok("Transfer-Encoding: chunked\r\n")), Stall(50), Send(wire, c.piece), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    MemorySink body;
    TransferLog log;
    client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel, &log);
    client.Disconnect();
    server.Finish();
    EXPECT_TRUE(body.body == data) << body.body.size() << " bytes of " << data.size();
    ASSERT_EQ(log.transfers.size(), c.sizes.size());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        const TransferLog::Transfer& t = log.transfers[i];
        EXPECT_EQ(t.announced, c.sizes[i]) << "chunk " << i;
        ASSERT_FALSE(t.counts.empty()) << "chunk " << i;
        EXPECT_EQ(t.counts.back(), c.sizes[i]) << "chunk " << i;
        EXPECT_TRUE(t.ended) << "chunk " << i;
        std::uint64_t last = 0;
        for (const std::uint64_t count : t.counts) {
            EXPECT_GT(count, last) << "chunk " << i;
            EXPECT_LE(count - last, 32768u) << "chunk " << i;
            last = count;
        }
    }
    EXPECT_EQ(server.Problems(), "");
}

const std::vector<std::size_t> kManySizes = {1, 7, 100, 40000, 5, 1048579, 2, 65536, 3, 32768, 32769};
const std::vector<std::size_t> kLargeSizes = {3, 1048576, 700000, 1048577, 9, 2097152, 1};
const std::vector<std::size_t> kSmallSizes = {1, 7, 100, 5, 2, 3, 300, 17};

INSTANTIATE_TEST_SUITE_P(Receives, ChunkedPiecesTest,
                         testing::Values(ChunkedPieces{"AllAtOnce", kManySizes, 0},
                                         ChunkedPieces{"PiecesOf997", kManySizes, 997},
                                         ChunkedPieces{"PiecesOf65521", kManySizes, 65521},
                                         // Receives of up to 1 MiB across the ends of large chunks.
                                         ChunkedPieces{"LargeChunksAllAtOnce", kLargeSizes, 0},
                                         ChunkedPieces{"SmallChunksInPiecesOf3", kSmallSizes, 3}),
                         [](const testing::TestParamInfo<ChunkedPieces>& param) { return param.param.name; });

// Bytes after a chunked body, in the same receive as its end, are no answer
// of ours: the connection is closed, and the next request opens a new one.
TEST(HttpClient, BytesAfterAChunkedBodyCloseTheConnection) {
    const std::string body = "4\r\nwxyz\r\n0\r\n\r\n";
    ScriptedServer server({{Expect(kGet), Send(Ok("Transfer-Encoding: chunked\r\n")), Stall(50),
                            Send(body + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL"), AwaitClose()},
                           {Expect(kGet), Send(Ok("Content-Length: 4\r\n", "good")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    MemorySink first;
    client.Get(server.Url("/x"), first, kNoBodyLimit, kNoCancel);
    EXPECT_EQ(first.body, "wxyz");
    MemorySink second;
    client.Get(server.Url("/x"), second, kNoBodyLimit, kNoCancel);
    EXPECT_EQ(second.body, "good");
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

// A failure answer's body is read only to be dropped: the sink is never opened.
TEST(HttpClient, FailureBodyNeverOpensTheSink) {
    ScriptedServer server(
        {{Expect(kGet), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    MemorySink body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel); }),
              "HTTP/1.1 404 Not Found");
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(body.calls, std::vector<std::string>{});
    EXPECT_TRUE(body.writes.empty());
}

TEST(HttpClient, ResetInsideBody) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 10\r\n", "123")), Stall(100), Reset()}});
    net::HttpClient client(BuildSettings());
    MemorySink body;
    const std::string message = MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel); });
#ifdef _WIN32
    // Wine may report a peer's reset as an orderly close (recv gives 0).
    if (message != "Connection Closed Gracefully.") {
        EXPECT_EQ(message, "Socket Error # 10054\r\nConnection reset by peer.");
    }
#else
    EXPECT_EQ(message, "Socket Error # 10054\r\nConnection reset by peer.");
#endif
    server.Finish();
}

}  // namespace
}  // namespace dravenor::test

namespace dravenor::test {
namespace {

TEST(HttpClient, AWaitThatCanBeStoppedStillKeepsItsTimeLimit) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 10\r\n", "12345")), AwaitClose()}});
    net::HttpClient client(WithReadTimeout(1000));
    const core::StopSource nobodyStops;
    MemorySink body;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, nobodyStops.Token()); }),
              "Read Timeout");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 3);
    server.Finish();
}

}  // namespace
}  // namespace dravenor::test

namespace dravenor::test {
namespace {

// A loopback listener whose accept queue is full: further connects get no
// answer at all, as with a host that drops them. Fillers connect until one
// is left waiting.
class ListenerWithFullQueue {
public:
    ListenerWithFullQueue() : listener_(TestListener::OnLoopback(0)) {
        for (int i = 0; i < 8; ++i) {
            fillers_.push_back(net::Socket::StartConnect(net::kLoopback, listener_.Port()));
            if (fillers_.back().Wait(net::SocketCondition::kWritable, 300, kNoCancel) == net::WaitResult::kTimedOut) {
                full_ = true;
                break;
            }
        }
    }
    bool IsFull() const noexcept { return full_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/x"; }

private:
    TestListener listener_;
    std::vector<net::Socket> fillers_;
    bool full_ = false;
};

TEST(HttpClient, ConnectWithoutAnswerTimesOut) {
    ListenerWithFullQueue server;
    ASSERT_TRUE(server.IsFull());
    net::ClientSettings settings = BuildSettings();
    settings.connectTimeoutMilliseconds = 1000;
    net::HttpClient client(settings);
    const core::StopSource nobodyStops;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Head(server.Url(), nobodyStops.Token()); }),
              "Socket Error # 10060\r\nConnection timed out.");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 3);
}

// The stop wakes the wait itself: it ends well within a tenth of a second of
// the request, however long the wait's own limit.
constexpr double kStopLatencySeconds = 0.1;

TEST(HttpClient, StopEndsTheConnect) {
    ListenerWithFullQueue server;
    ASSERT_TRUE(server.IsFull());
    net::HttpClient client(BuildSettings());
    const StopFromAnotherThread close([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(client.Head(server.Url(), close.Token()), core::UpdateCancelled);
    EXPECT_LT(close.SecondsSinceStop(), kStopLatencySeconds);
    EXPECT_GE(SecondsSince(start), 0.25) << "the connect ended before the stop";
}

TEST(HttpClient, AStopAskedForBeforeTheRequestEndsItBeforeAnyConnect) {
    ListenerWithFullQueue server;
    ASSERT_TRUE(server.IsFull());
    core::StopSource stop;
    stop.RequestStop();
    net::HttpClient client(BuildSettings());
#ifdef _WIN32
    // Nor is the proxy looked up: the first lookup of a process loads
    // WinHTTP, which alone can outlast the stop's latency under Wine.
    const bool winHttpBefore = ::GetModuleHandleW(L"winhttp.dll") != nullptr;
#endif
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(client.Head(server.Url(), stop.Token()), core::UpdateCancelled);
    EXPECT_LT(SecondsSince(start), kStopLatencySeconds);
#ifdef _WIN32
    if (!winHttpBefore) {
        EXPECT_EQ(::GetModuleHandleW(L"winhttp.dll"), nullptr);
    }
#endif
}

// The stop ends a wait for the head and one inside the body, and the
// connection is closed (the server sees the close at once). The stop comes
// once the server has played `stepsBefore` steps of its script.
struct StopCase {
    const char* name;
    Script script;
    std::size_t stepsBefore;
};

class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, ClosesTheConnectionAndLetsTheCancelPass) {
    ScriptedServer server({GetParam().script});
    net::HttpClient client(BuildSettings());
    const StopFromAnotherThread close([&] { EXPECT_TRUE(server.WaitForProgress(0, GetParam().stepsBefore)); });
    MemorySink body;
    EXPECT_THROW(client.Get(server.Url("/x"), body, kNoBodyLimit, close.Token()), core::UpdateCancelled);
    EXPECT_LT(close.SecondsSinceStop(), kStopLatencySeconds);
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
    EXPECT_EQ(server.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopTest,
    testing::Values(StopCase{"ForTheHead", {Expect(kGet), AwaitClose()}, 1},
                    StopCase{
                        "InsideTheBody", {Expect(kGet), Send(Ok("Content-Length: 10\r\n", "12345")), AwaitClose()}, 2},
                    StopCase{"InsideAChunkedBody",
                             {Expect(kGet), Send(Ok("Transfer-Encoding: chunked\r\n", "5\r\n12")), AwaitClose()},
                             2}),
    [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST(HttpClient, BodyPastTheLimitWritesNothingPastIt) {
    ScriptedServer server({{Expect(kGet), Send(Ok("")), Flood("endless body ", 64 << 20)}});
    net::HttpClient client(BuildSettings());
    MemorySink body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, 3000000, kNoCancel); }), "Response body too large.");
    // The blocks before the one that passed the limit went to the sink (each
    // at most 1 MiB), and no byte past the limit.
    EXPECT_LE(body.body.size(), 3000000u);
    EXPECT_GT(body.body.size(), 3000000u - 2097152u - 32768u);
    EXPECT_EQ(body.body.substr(0, 26), "endless body endless body ");
    EXPECT_EQ(body.calls, std::vector<std::string>{"open ?"});
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
}

TEST(HttpClient, AnnouncedLengthPastTheLimitOpensNothing) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 2000000000\r\n", "abc")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    NoWorkExpected noWork("work past the limit");
    MemorySink body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, 64 << 20, kNoCancel, &noWork); }),
              "Response body too large.");
    EXPECT_EQ(body.calls, std::vector<std::string>{});
    server.Finish();
}

}  // namespace
}  // namespace dravenor::test
