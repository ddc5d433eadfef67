// The client's connection rules, waits and failures that need a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>

#include "build_config.h"
#include "core/cancellation.h"
#include "core/exception.h"
#include "net/http_client.h"
#include "net/socket.h"
#include "tests/net/scripted_server.h"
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
    void Begin(std::uint64_t) override {}
    void Work(std::uint64_t) override { ADD_FAILURE() << why_; }
    void End() override {}

private:
    const char* why_;
};

// A cancellation whose keep-alive counts its calls and, at call `stopAt`
// (0: never), requests the stop, as the window's owner does on a close request.
class CountingCancellation {
public:
    explicit CountingCancellation(int stopAt = 0)
        : cancel_(stop_.get_token(), [this, stopAt] {
              if (++calls_ == stopAt) stop_.request_stop();
          }) {}
    const core::Cancellation& Get() const noexcept { return cancel_; }
    int Calls() const noexcept { return calls_; }

private:
    std::stop_source stop_;
    int calls_ = 0;
    core::Cancellation cancel_;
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
    // The server's FIN is out before the GET goes: the 1 ms look must see it.
    ASSERT_TRUE(server.WaitForProgress(0, 3));
    net::MemoryBuffer body;
    client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel);
    EXPECT_EQ(std::string(body.Data(), body.Size()), "ok");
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
    net::MemoryBuffer body;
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
        net::Listener closed = net::Listener::OnLoopback();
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
        EXPECT_EQ(error.Code(), 11001);
        EXPECT_EQ(error.Message(), "Socket Error # 11001\r\nHost not found.");
    }
}

TEST(HttpClient, ServerThatSendsNothingTimesOut) {
    ScriptedServer server({{Expect(kHead), AwaitClose()}});
    net::HttpClient client(BuildSettings());  // the build's DRAVENOR_READ_TIMEOUT_MS
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Head(server.Url("/x"), kNoCancel); }), "Read Timeout");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, DRAVENOR_READ_TIMEOUT_MS / 1000.0 - 0.05);
    EXPECT_LT(seconds, DRAVENOR_READ_TIMEOUT_MS / 1000.0 + 5);
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
}

TEST(HttpClient, StallInsideSuccessBodyTimesOut) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 10\r\n", "12345")), AwaitClose()}});
    net::HttpClient client(WithReadTimeout(3000));
    net::MemoryBuffer body;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel); }), "Read Timeout");
    EXPECT_GE(SecondsSince(start), 2.95);
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
}

TEST(HttpClient, FailureBodyIsDrainedWithTwoSecondWaits) {
    ScriptedServer server({{Expect(kGet), Send("HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\n12345"), AwaitClose()}});
    net::HttpClient client(WithReadTimeout(20000));  // must not apply to a failure's body
    net::MemoryBuffer body;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel); }), "Read Timeout");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 1.95);
    EXPECT_LT(seconds, 10);
    EXPECT_EQ(body.Size(), 0u);
    server.Finish();
}

TEST(HttpClient, AnnouncedLengthBeyondTheBufferFailsWithOutOfMemory) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 2147483647\r\n", "abc")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    NoWorkExpected noWork("work before the reservation");
    net::MemoryBuffer body(1 << 20);
    try {
        client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel, &noWork);
        ADD_FAILURE() << "no failure";
    } catch (const core::OutOfMemory& error) {
        EXPECT_EQ(error.Message(), "Out of memory while expanding memory stream");
    }
    EXPECT_EQ(body.Size(), 0u);
    server.Finish();  // the client gave the connection up
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
}

TEST(HttpClient, ChunkBeyondAnyMemoryFailsWithOutOfMemory) {
    ScriptedServer server(
        {{Expect(kGet), Send(Ok("Transfer-Encoding: chunked\r\n", "FFFFFFFFFFFFFFFF\r\nabc")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    net::MemoryBuffer body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel); }),
              "Out of memory while expanding memory stream");
    server.Finish();
}

TEST(HttpClient, ResetInsideBody) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 10\r\n", "123")), Stall(100), Reset()}});
    net::HttpClient client(BuildSettings());
    net::MemoryBuffer body;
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

TEST(HttpClient, WaitsRunTheKeepAliveAndKeepTheirTimeLimit) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 10\r\n", "12345")), AwaitClose()}});
    net::HttpClient client(WithReadTimeout(1000));
    CountingCancellation cancel;
    net::MemoryBuffer body;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, kNoBodyLimit, cancel.Get()); }), "Read Timeout");
    const int keepAlives = cancel.Calls();
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 3);
    // One event per slice of the one-second stall (a loaded machine may lose a few).
    EXPECT_GE(keepAlives, 5);
    EXPECT_LE(keepAlives, 1000 / core::Cancellation::kSliceMilliseconds + 1);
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
    ListenerWithFullQueue() : listener_(net::Listener::OnLoopback(0)) {
        for (int i = 0; i < 8; ++i) {
            fillers_.push_back(net::Socket::StartConnect(net::kLoopback, listener_.Port()));
            if (fillers_.back().WaitConnected(300) == net::WaitResult::kTimedOut) {
                full_ = true;
                break;
            }
        }
    }
    bool IsFull() const noexcept { return full_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/x"; }

private:
    net::Listener listener_;
    std::vector<net::Socket> fillers_;
    bool full_ = false;
};

TEST(HttpClient, ConnectWithoutAnswerTimesOutAndRunsTheKeepAlive) {
    ListenerWithFullQueue server;
    ASSERT_TRUE(server.IsFull());
    net::ClientSettings settings = BuildSettings();
    settings.connectTimeoutMilliseconds = 1000;
    net::HttpClient client(settings);
    CountingCancellation cancel;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(MessageOf([&] { client.Head(server.Url(), cancel.Get()); }),
              "Socket Error # 10060\r\nConnection timed out.");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 3);
    EXPECT_GE(cancel.Calls(), 5);
}

TEST(HttpClient, StopEndsTheConnect) {
    ListenerWithFullQueue server;
    ASSERT_TRUE(server.IsFull());
    net::HttpClient client(BuildSettings());
    CountingCancellation cancel(1);
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(client.Head(server.Url(), cancel.Get()), core::UpdateCancelled);
    EXPECT_LT(SecondsSince(start), 1);
    EXPECT_EQ(cancel.Calls(), 1);
}

// The stop ends a wait for the head and one inside the body, and the
// connection is closed (the server sees the close at once).
struct StopCase {
    const char* name;
    Script script;
};

class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, ClosesTheConnectionAndLetsTheCancelPass) {
    ScriptedServer server({GetParam().script});
    net::HttpClient client(BuildSettings());
    CountingCancellation cancel(3);
    net::MemoryBuffer body;
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(client.Get(server.Url("/x"), body, kNoBodyLimit, cancel.Get()), core::UpdateCancelled);
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_EQ(cancel.Calls(), 3);
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
    EXPECT_EQ(server.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopTest,
    testing::Values(StopCase{"ForTheHead", {Expect(kGet), AwaitClose()}},
                    StopCase{"InsideTheBody",
                             {Expect(kGet), Send(Ok("Content-Length: 10\r\n", "12345")), AwaitClose()}},
                    StopCase{"InsideAChunkedBody",
                             {Expect(kGet), Send(Ok("Transfer-Encoding: chunked\r\n", "5\r\n12")), AwaitClose()}}),
    [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST(HttpClient, BodyPastTheLimitHoldsAtMostTheLimitAndOneBlock) {
    ScriptedServer server({{Expect(kGet), Send(Ok("")), Flood("endless body ", 64 << 20)}});
    net::HttpClient client(BuildSettings());
    net::MemoryBuffer body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, 100000, kNoCancel); }), "Response body too large.");
    EXPECT_LE(body.Capacity(), 100000u + 32768u);
    server.Finish();
    EXPECT_TRUE(server.ClientClosed(0));
}

TEST(HttpClient, AnnouncedLengthPastTheLimitReservesNothing) {
    ScriptedServer server({{Expect(kGet), Send(Ok("Content-Length: 2000000000\r\n", "abc")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    NoWorkExpected noWork("work past the limit");
    net::MemoryBuffer body;
    EXPECT_EQ(MessageOf([&] { client.Get(server.Url("/x"), body, 64 << 20, kNoCancel, &noWork); }),
              "Response body too large.");
    EXPECT_EQ(body.Capacity(), 0u);
    server.Finish();
}

}  // namespace
}  // namespace dravenor::test
