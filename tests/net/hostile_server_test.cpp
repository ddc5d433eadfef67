// A hostile or broken server can neither hold, flood nor confuse a download:
// DownloadToFile (HEAD, then GET) against scripted servers that send heads
// without end, drip bytes just inside the read timeout, send bodies beyond
// the limit or more than was asked for, or drop a kept connection. Each row
// gives the message, the file afterwards and how long the case may take.
// Every row is played twice: on loopback sockets in real time, and in memory
// on the server's clock (tests/net/memory_server.h), where the time limits
// are met to the millisecond; a row whose rule another row already proves on
// sockets is played in memory only.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/exception.h"
#include "http/http_parser.h"
#include "save/file_save.h"
#include "tests/net/memory_server.h"
#include "tests/net/scripted_server.h"
#include "tests/net/test_support.h"
#include "update/download.h"

namespace dravenor::test {
namespace {

using Clock = std::chrono::steady_clock;

// Short enough to keep the suite quick, long enough that a loaded machine
// does not trip it in the cases that must pass.
constexpr int kLowSpeedTime = 2000;

std::string Ok(const std::string& headers, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}
std::string Length(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

const std::string kHead = HeadRequest("/f.bin");
const std::string kGet = GetRequest("/f.bin");
const std::string kChunked = "Transfer-Encoding: chunked\r\n";

struct HostileCase {
    const char* name;
    std::vector<Script> connections;
    std::uint64_t maxBodyBytes;
    std::string expectedMessage;                             // empty: success
    std::optional<std::string> expectedFile = std::nullopt;  // none written
    double mostSeconds = 2;                                  // the case ends within this
    double leastSeconds = 0;
    int maxTransferMilliseconds = 0;  // the download's total limit; 0: none
    bool onLoopback = true;
};

std::vector<HostileCase> Cases() {
    // Late ends are allowed for: a loaded machine may wake a wait late, and
    // the in-memory play of the same rows holds each end to the millisecond.
    const double slowEnd = kLowSpeedTime / 1000.0 + 3;
    return {
        {.name = "EndlessHeaderLines",
         .connections = {{Expect(kHead), Send("HTTP/1.1 200 OK\r\n"), Flood("X-Flood: endless\r\n", 64 << 20)}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Header section too large."},
        {.name = "HeaderLinesPastTheLimitOfLines",
         .connections = {{Expect(kHead),
                          Send("HTTP/1.1 200 OK\r\n" +
                               [] {
                                   std::string lines;
                                   for (int i = 0; i < 101; ++i) lines += "A: b\r\n";
                                   return lines + "\r\n";
                               }()),
                          AwaitClose()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Header section too large."},
        {.name = "EndlessInterimAnswers",
         .connections = {{Expect(kHead), Flood("HTTP/1.1 100 Continue\r\n\r\n", 64 << 20)}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Header section too large."},
        {.name = "DripInTheHead",
         .connections = {{Expect(kHead),
                          Drip("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Slow: " + std::string(200, 's'), 100)}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Read Timeout",
         .mostSeconds = slowEnd,
         .leastSeconds = kLowSpeedTime / 1000.0 - 0.05,
         .onLoopback = false},
        {.name = "DripInTheBody",
         .connections = {{Expect(kHead), Send(Ok(Length(1000))), Expect(kGet), Send(Ok(Length(1000), "x")),
                          Drip(std::string(999, 'd'), 100)}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Read Timeout",
         .mostSeconds = slowEnd,
         .leastSeconds = kLowSpeedTime / 1000.0 - 0.05},
        {.name = "SlowButFastEnoughBody",
         .connections = {{Expect(kHead), Send(Ok(Length(12000))), Expect(kGet), Send(Ok(Length(12000))),
                          Send(std::string(12000, 'f'), 512), AwaitClose()}},
         .maxBodyBytes = 20000,
         .expectedMessage = "",
         .expectedFile = std::string(12000, 'f'),
         .mostSeconds = 10},
        // A trickle above the slow-transfer rule (8 bytes per millisecond)
        // that would last 5 s: the total limit ends it, counted from the
        // start of the HEAD, whose answer came 1 s late (counted from the
        // GET, the case would end after 3 s). The GET has a second to go out
        // before the limit, on a loaded machine too.
        {.name = "TrickleEndsAtTheTotalLimitFromTheHead",
         .connections = {{Expect(kHead), Stall(1000), Send(Ok(Length(40000))), Expect(kGet), Send(Ok(Length(40000))),
                          Drip(std::string(40000, 't'), 1, 8)}},
         .maxBodyBytes = 65536,
         .expectedMessage = "Read Timeout",
         .mostSeconds = 2.7,
         .leastSeconds = 1.95,
         .maxTransferMilliseconds = 2000,
         .onLoopback = false},
        // The limit cuts a wait that the read timeout (3 s) would let run on.
        {.name = "SilenceEndsAtTheTotalLimit",
         .connections = {{Expect(kHead), Stall(5000)}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Read Timeout",
         .mostSeconds = 2.5,
         .leastSeconds = 0.95,
         .maxTransferMilliseconds = 1000},
        {.name = "TrickleWithinTheTotalLimit",
         .connections = {{Expect(kHead), Stall(200), Send(Ok(Length(4000))), Expect(kGet), Send(Ok(Length(4000))),
                          Send(std::string(4000, 't'), 8), AwaitClose()}},
         .maxBodyBytes = 65536,
         .expectedMessage = "",
         .expectedFile = std::string(4000, 't'),
         .mostSeconds = 4,
         .maxTransferMilliseconds = 4000,
         .onLoopback = false},
        {.name = "AnnouncedLengthPastTheLimit",
         .connections = {{Expect(kHead), Send(Ok(Length(2000))), Expect(kGet), Send(Ok(Length(2000), "abc")),
                          AwaitClose()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Response body too large."},
        {.name = "AnnouncedLengthAtTheLimit",
         .connections = {{Expect(kHead), Send(Ok(Length(1000))), Expect(kGet),
                          Send(Ok(Length(1000), std::string(1000, 'a'))), AwaitClose()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "",
         .expectedFile = std::string(1000, 'a')},
        {.name = "EndlessBodyUntilClose",
         .connections = {{Expect(kHead), Send(Ok("")), Expect(kGet), Send(Ok("")), Flood("endless", 64 << 20)}},
         .maxBodyBytes = 65536,
         .expectedMessage = "Response body too large."},
        {.name = "BodyUntilCloseAtTheLimit",
         .connections = {{Expect(kHead), Send(Ok("")), Expect(kGet), Send(Ok("", std::string(65536, 'u'))), Close()}},
         .maxBodyBytes = 65536,
         .expectedMessage = "",
         .expectedFile = std::string(65536, 'u')},
        {.name = "EndlessChunks",
         .connections = {{Expect(kHead), Send(Ok(kChunked)), Expect(kGet), Send(Ok(kChunked)),
                          Flood("8\r\nchunked!\r\n", 64 << 20)}},
         .maxBodyBytes = 65536,
         .expectedMessage = "Response body too large."},
        {.name = "ChunkPastTheLimit",
         .connections = {{Expect(kHead), Send(Ok(kChunked)), Expect(kGet), Send(Ok(kChunked, "3\r\nabc\r\n3E6\r\n")),
                          AwaitClose()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Response body too large."},
        {.name = "EndlessTrailer",
         .connections = {{Expect(kHead), Send(Ok(kChunked)), Expect(kGet), Send(Ok(kChunked, "3\r\nabc\r\n0\r\n")),
                          Flood("X-Trailer: endless\r\n", 64 << 20)}},
         .maxBodyBytes = 65536,
         .expectedMessage = "Response body too large."},
        {.name = "EndlessFailureBodyEndsWithTheStatusLine",
         .connections = {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet), Send("HTTP/1.1 500 Oops\r\n\r\n"),
                          Flood("oops", 64 << 20)}},
         .maxBodyBytes = 65536,
         .expectedMessage = "HTTP/1.1 500 Oops"},
        // A kept connection that the server dropped: the request goes once more on a new one.
        {.name = "KeptConnectionClosedAfterTheHead",
         .connections = {{Expect(kHead), Send(Ok(Length(4))), Expect(kGet), Close()},
                         {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "",
         .expectedFile = std::string("good")},
        {.name = "KeptConnectionResetAfterTheHead",
         .connections = {{Expect(kHead), Send(Ok(Length(4))), Expect(kGet), Reset()},
                         {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "",
         .expectedFile = std::string("good")},
        {.name = "RetriedOnlyOnce",
         .connections = {{Expect(kHead), Send(Ok(Length(4))), Expect(kGet), Close()}, {Expect(kGet), Close()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Connection Closed Gracefully."},
        {.name = "NotRetriedOnceTheAnswerBegan",
         .connections = {{Expect(kHead), Send(Ok(Length(4))), Expect(kGet), Send("HTTP/1.1 200"), Close()}},
         .maxBodyBytes = 1000,
         .expectedMessage = "Connection Closed Gracefully."},
    };
}

std::vector<HostileCase> LoopbackCases() {
    std::vector<HostileCase> cases = Cases();
    std::erase_if(cases, [](const HostileCase& c) { return !c.onLoopback; });
    return cases;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

net::ClientSettings SettingsFor(const HostileCase& c) {
    net::ClientSettings settings = BuildSettings();
    settings.lowSpeedTimeMilliseconds = kLowSpeedTime;
    settings.lowSpeedLimitBytesPerSecond = 1024;
    settings.maxTransferMilliseconds = c.maxTransferMilliseconds;
    return settings;
}

// The download of the row's file with `client`; the failure's message, or
// empty.
std::string DownloadMessage(net::HttpClient& client, const std::string& url, const std::string& target,
                            std::uint64_t maxBodyBytes) {
    try {
        save::FileSave file(target);
        update::DownloadToFile(client, url, file, maxBodyBytes, kNoCancel);
    } catch (const core::Exception& error) {
        return error.Message();
    }
    return "";
}

class HostileServerTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerTest, CannotHoldFloodOrConfuseTheDownload) {
    const HostileCase& c = GetParam();
    TempDir folder;
    const std::string target = folder.PathOf("f.bin");
    ScriptedServer server(c.connections);
    net::HttpClient client(SettingsFor(c));
    const Clock::time_point start = Clock::now();
    const std::string message = DownloadMessage(client, server.Url("/f.bin"), target, c.maxBodyBytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.Disconnect();
    server.Finish();

    EXPECT_EQ(message, c.expectedMessage);
    EXPECT_EQ(ReadWholeFile(target), c.expectedFile);
    EXPECT_EQ(NamesIn(folder.PathOf("")), c.expectedFile ? std::set<std::string>{"f.bin"} : std::set<std::string>{});
    EXPECT_LE(seconds, c.mostSeconds);
    EXPECT_GE(seconds, c.leastSeconds);
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileServerTest, testing::ValuesIn(LoopbackCases()),
                         [](const testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

class HostileServerInMemoryTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerInMemoryTest, CannotHoldFloodOrConfuseTheDownload) {
    const HostileCase& c = GetParam();
    TempDir folder;
    const std::string target = folder.PathOf("f.bin");
    MemoryServer server(c.connections);
    net::HttpClient client(SettingsFor(c), server.Clock(), server);
    const std::string message = DownloadMessage(client, server.Url("/f.bin"), target, c.maxBodyBytes);
    const double seconds = std::chrono::duration<double>(server.Clock().Elapsed()).count();
    client.Disconnect();

    EXPECT_EQ(message, c.expectedMessage);
    EXPECT_EQ(ReadWholeFile(target), c.expectedFile);
    EXPECT_EQ(NamesIn(folder.PathOf("")), c.expectedFile ? std::set<std::string>{"f.bin"} : std::set<std::string>{});
    EXPECT_LE(seconds, c.mostSeconds);
    EXPECT_GE(seconds, c.leastSeconds);
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileServerInMemoryTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

}  // namespace
}  // namespace dravenor::test

#if defined(__linux__) && !defined(DRAVENOR_SANITIZED)
namespace dravenor::test {
namespace {

TEST(HostileServer, EndlessHeadKeepsMemoryUnderOneMebibyte) {
    // 64 MiB of header lines as fast as the client takes them: a client that
    // kept them (or parsed the head again on every piece) would hold them all.
    ScriptedServer server({{Expect(kHead), Send("HTTP/1.1 200 OK\r\n"), Flood("X-Flood: endless\r\n", 64 << 20)}});
    net::HttpClient client(BuildSettings());
    const long before = PeakResidentKiB();
    ASSERT_GT(before, 0);
    std::string message;
    try {
        client.Head(server.Url("/f.bin"), kNoCancel);
    } catch (const core::Exception& error) {
        message = error.Message();
    }
    const long grown = PeakResidentKiB() - before;
    server.Finish();
    EXPECT_EQ(message, "Header section too large.");
    EXPECT_LT(grown, 1024) << "peak resident memory grew by " << grown << " KiB";
}

}  // namespace
}  // namespace dravenor::test
#endif
