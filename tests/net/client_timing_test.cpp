// The client's time limits on an in-memory server and the server's clock:
// the read timeout, the slow-transfer rule, the transfers' total time, the
// connect timeout and the stop, each met to the millisecond (the clock moves
// only while the client waits). A loaded machine cannot move these results:
// no port, no thread, no sleep. Each row gives when the request must end,
// on that clock, at the earliest and the latest.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/exception.h"
#include "http/http_client.h"
#include "tests/net/memory_server.h"
#include "tests/net/test_support.h"
#include "update/download.h"

namespace dravenor::test {
namespace {

std::string Ok(const std::string& headers, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}
std::string Length(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

const std::string kHead = HeadRequest("/x");
const std::string kGet = GetRequest("/x");
const std::string kShortOk = Ok(Length(2));
constexpr const char* kCancelled = "(cancelled)";

enum class Request { kHeadOnly, kGetOnly, kHeadThenGet };

struct TimingCase {
    const char* name;
    std::vector<Script> connections;
    Request request = Request::kGetOnly;
    std::string expectedMessage = {};  // empty: success
    int leastMilliseconds = 0;         // on the server's clock
    int mostMilliseconds = 0;
    std::optional<std::string> expectedBody = std::nullopt;  // after a success
    // The sink's calls (MemorySink::calls), where the row is about them.
    std::optional<std::vector<std::string>> expectedSinkCalls = std::nullopt;
    int readTimeout = 3000;
    int connectTimeout = 3000;
    std::uint32_t lowSpeedLimit = 1024;
    int lowSpeedTime = 2000;
    int maxTransfer = 0;
    bool connectsAnswered = true;
    std::optional<int> stopAt = std::nullopt;
};

std::vector<TimingCase> Cases() {
    const std::string ten = Ok(Length(10), "12345");
    return {
        // The read timeout: each silence, not the whole answer.
        {.name = "ReadTimeoutEndsASilentHead",
         .connections = {{Expect(kHead), AwaitClose()}},
         .request = Request::kHeadOnly,
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 3000,
         .mostMilliseconds = 3000,
         .lowSpeedLimit = 0},
        {.name = "ReadTimeoutEndsASilenceInsideTheBody",
         .connections = {{Expect(kGet), Stall(500), Send(ten), AwaitClose()}},
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 3500,
         .mostMilliseconds = 3500,
         .lowSpeedLimit = 0},
        {.name = "SilencesEachJustInsideTheReadTimeoutPass",
         .connections = {{Expect(kHead), Drip(kShortOk, 2999, 10), AwaitClose()}},
         .request = Request::kHeadOnly,
         .leastMilliseconds = 3 * 2999,
         .mostMilliseconds = 3 * 2999,
         .lowSpeedLimit = 0},
        {.name = "NoReadTimeoutWaitsAsLongAsTheServer",
         .connections = {{Expect(kGet), Stall(600000), Send(Ok(Length(2), "ok")), AwaitClose()}},
         .leastMilliseconds = 600000,
         .mostMilliseconds = 600000,
         .expectedBody = "ok",
         .readTimeout = 0,
         .lowSpeedLimit = 0},
        // A failure's body is only read to be dropped: two seconds per wait.
        {.name = "FailureBodyWaitsTwoSecondsNotTheReadTimeout",
         .connections = {{Expect(kGet), Send("HTTP/1.1 500 Oops\r\n" + Length(10) + "\r\n12345"), AwaitClose()}},
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 2000,
         .mostMilliseconds = 2000,
         .expectedSinkCalls = std::vector<std::string>{},
         .readTimeout = 20000,
         .lowSpeedLimit = 0},
        // The slow-transfer rule: fewer than 1024 x 2 bytes in the last 2 s
        // (it looks back up to a tenth longer) fail, however each byte keeps
        // inside the read timeout.
        {.name = "LowSpeedEndsADripInTheHead",
         .connections = {{Expect(kHead), Drip("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 's'), 100)}},
         .request = Request::kHeadOnly,
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 2000,
         .mostMilliseconds = 2200},
        {.name = "LowSpeedEndsADripInTheBody",
         .connections = {{Expect(kGet), Send(Ok(Length(1000), "x")), Drip(std::string(999, 'd'), 100)}},
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 2000,
         .mostMilliseconds = 2200},
        {.name = "LowSpeedBelowTheLimitFails",
         .connections = {{Expect(kGet), Send(Ok(Length(20000))), Drip(std::string(20000, 'b'), 100, 90)}},
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 2000,
         .mostMilliseconds = 2200},
        {.name = "LowSpeedAboveTheLimitPasses",
         .connections = {{Expect(kGet), Send(Ok(Length(22000))), Drip(std::string(22000, 'a'), 100, 110),
                          AwaitClose()}},
         .leastMilliseconds = 19900,
         .mostMilliseconds = 19900,
         .expectedBody = std::string(22000, 'a')},
        {.name = "LowSpeedRuleOffWithoutATime",
         .connections = {{Expect(kGet), Send(Ok(Length(30))), Drip(std::string(30, 'o'), 1000), AwaitClose()}},
         .leastMilliseconds = 29000,
         .mostMilliseconds = 29000,
         .expectedBody = std::string(30, 'o'),
         .lowSpeedTime = 0},
        // The transfers' total time, counted from the first request's start.
        {.name = "TotalLimitCutsAWaitTheReadTimeoutAllows",
         .connections = {{Expect(kHead), Stall(5000)}},
         .request = Request::kHeadOnly,
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 1000,
         .mostMilliseconds = 1000,
         .maxTransfer = 1000},
        {.name = "TotalLimitEndsATrickleCountedFromTheHead",
         .connections = {{Expect(kHead), Stall(1000), Send(Ok(Length(40000))), Expect(kGet), Send(Ok(Length(40000))),
                          Drip(std::string(40000, 't'), 1, 8)}},
         .request = Request::kHeadThenGet,
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 2000,
         .mostMilliseconds = 2000,
         .maxTransfer = 2000},
        {.name = "TrickleWithinTheTotalLimitPasses",
         .connections = {{Expect(kHead), Stall(200), Send(Ok(Length(4000))), Expect(kGet), Send(Ok(Length(4000))),
                          Send(std::string(4000, 't'), 8), AwaitClose()}},
         .request = Request::kHeadThenGet,
         .leastMilliseconds = 200 + 499,
         .mostMilliseconds = 200 + 499,
         .expectedBody = std::string(4000, 't'),
         .maxTransfer = 4000},
        // The connect: its own timeout, the total limit, a limit of the
        // system's alone (0), and the stop.
        {.name = "ConnectWithoutAnswerTimesOut",
         .connections = {{}},
         .request = Request::kHeadOnly,
         .expectedMessage = "Socket Error # 10060\r\nConnection timed out.",
         .leastMilliseconds = 1000,
         .mostMilliseconds = 1000,
         .connectTimeout = 1000,
         .connectsAnswered = false},
        {.name = "ConnectEndsAtTheTotalLimit",
         .connections = {{}},
         .request = Request::kHeadOnly,
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 1500,
         .mostMilliseconds = 1500,
         .connectTimeout = 5000,
         .maxTransfer = 1500,
         .connectsAnswered = false},
        {.name = "ConnectWithoutALimitOfOursEndsAtTheTotalLimit",
         .connections = {{}},
         .request = Request::kHeadOnly,
         .expectedMessage = "Read Timeout",
         .leastMilliseconds = 40000,
         .mostMilliseconds = 40000,
         .connectTimeout = 0,
         .maxTransfer = 40000,
         .connectsAnswered = false},
        {.name = "StopEndsTheConnect",
         .connections = {{}},
         .request = Request::kHeadOnly,
         .expectedMessage = kCancelled,
         .leastMilliseconds = 300,
         .mostMilliseconds = 300,
         .connectsAnswered = false,
         .stopAt = 300},
        {.name = "StopEndsTheWaitForTheHead",
         .connections = {{Expect(kGet), AwaitClose()}},
         .expectedMessage = kCancelled,
         .leastMilliseconds = 700,
         .mostMilliseconds = 700,
         .stopAt = 700},
        {.name = "StopEndsTheWaitInsideAChunkedBody",
         .connections = {{Expect(kGet), Send(Ok("Transfer-Encoding: chunked\r\n", "5\r\n12")), AwaitClose()}},
         .expectedMessage = kCancelled,
         .leastMilliseconds = 1200,
         .mostMilliseconds = 1200,
         .stopAt = 1200},
    };
}

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class ClientTimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(ClientTimingTest, EndsWhenItsLimitSays) {
    const TimingCase& c = GetParam();
    net::ClientSettings settings = BuildSettings();
    settings.readTimeoutMilliseconds = c.readTimeout;
    settings.connectTimeoutMilliseconds = c.connectTimeout;
    settings.lowSpeedLimitBytesPerSecond = c.lowSpeedLimit;
    settings.lowSpeedTimeMilliseconds = c.lowSpeedTime;
    settings.maxTransferMilliseconds = c.maxTransfer;
    MemoryServer server(c.connections);
    if (!c.connectsAnswered) server.LeaveConnectsUnanswered();
    const core::Cancellation cancel = c.stopAt ? server.StopAt(std::chrono::milliseconds(*c.stopAt)) : kNoCancel;
    net::HttpClient client(settings, server.Clock(), server);
    MemorySink body;
    std::string message;
    try {
        switch (c.request) {
        case Request::kHeadOnly:
            client.Head(server.Url("/x"), cancel);
            break;
        case Request::kGetOnly:
            client.Get(server.Url("/x"), body, kNoBodyLimit, cancel);
            break;
        case Request::kHeadThenGet:
            update::DownloadToFile(client, server.Url("/x"), body, kNoBodyLimit, cancel);
            break;
        }
    } catch (const core::Exception& error) {
        message = error.Message();
    } catch (const core::UpdateCancelled&) {
        message = kCancelled;
    }
    const auto elapsed = server.Clock().Elapsed().count();
    // A request that failed leaves no connection open behind it.
    if (!message.empty() && server.ConnectionsOpened() > 0) {
        EXPECT_TRUE(server.ClientClosed(server.ConnectionsOpened() - 1));
    }
    client.Disconnect();

    EXPECT_EQ(message, c.expectedMessage);
    EXPECT_GE(elapsed, c.leastMilliseconds);
    EXPECT_LE(elapsed, c.mostMilliseconds);
    if (c.expectedBody) {
        EXPECT_EQ(body.body, *c.expectedBody);
    }
    if (c.expectedSinkCalls) {
        EXPECT_EQ(body.calls, *c.expectedSinkCalls);
    }
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientTimingTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TimingCase>& param) { return param.param.name; });

// The test build's settings as the exe has them: a silent server ends at
// its read timeout, which comes before the slow-transfer rule's verdict.
TEST(ClientTiming, TheBuildsReadTimeoutEndsASilentServer) {
    static_assert(DRAVENOR_READ_TIMEOUT_MS < DRAVENOR_LOW_SPEED_TIME_MS);
    MemoryServer server({{Expect(kHead), AwaitClose()}});
    net::HttpClient client(BuildSettings(), server.Clock(), server);
    std::string message;
    try {
        client.Head(server.Url("/x"), kNoCancel);
    } catch (const core::Exception& error) {
        message = error.Message();
    }
    EXPECT_EQ(message, "Read Timeout");
    EXPECT_EQ(server.Clock().Elapsed().count(), DRAVENOR_READ_TIMEOUT_MS);
    EXPECT_TRUE(server.ClientClosed(0));
    EXPECT_EQ(server.Problems(), "");
}

// A pass's two downloads (the version file, then the package) on one client:
// each within the limit on its own, together past it. The second fails at the
// limit counted from the first one's HEAD, not after a limit of its own.
TEST(ClientTiming, TwoDownloadsShareOneTotalLimit) {
    net::ClientSettings settings = BuildSettings();
    settings.maxTransferMilliseconds = 2000;
    MemoryServer server({{Expect(HeadRequest("/f")), Stall(1200), Send(Ok(Length(4))), Expect(GetRequest("/f")),
                          Send(Ok(Length(4), "abcd")), Expect(HeadRequest("/g")), Stall(5000)}});
    net::HttpClient client(settings, server.Clock(), server);
    MemorySink first;
    update::DownloadToFile(client, server.Url("/f"), first, 1000, kNoCancel);
    EXPECT_EQ(server.Clock().Elapsed().count(), 1200);
    MemorySink second;
    std::string message;
    try {
        update::DownloadToFile(client, server.Url("/g"), second, 1000, kNoCancel);
    } catch (const core::Exception& error) {
        message = error.Message();
    }
    EXPECT_EQ(message, "Read Timeout");
    EXPECT_EQ(server.Clock().Elapsed().count(), 2000) << "the second download had a limit of its own";
    EXPECT_EQ(first.body, "abcd");
    EXPECT_EQ(second.calls, std::vector<std::string>{});
    client.Disconnect();
    EXPECT_EQ(server.Problems(), "");
}

}  // namespace
}  // namespace dravenor::test
