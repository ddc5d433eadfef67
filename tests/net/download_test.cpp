// DownloadToFile against scripted loopback servers: per case the server's
// exact answers, the exact requests the client must send, and what the
// caller then sees (message, file, DownloadSize, progress events).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/exception.h"
#include "save/file_save.h"
#include "tests/net/scripted_server.h"
#include "tests/net/test_support.h"
#include "update/download.h"

namespace dravenor::test {
namespace {

constexpr std::int32_t kEarlierSize = 777;

struct DownloadCase {
    const char* name;
    std::vector<Script> connections;
    std::string expectedMessage;              // empty: success
    std::optional<std::string> expectedFile;  // nullopt: the target keeps what it had
    std::int32_t expectedDownloadSize = kEarlierSize;
    std::optional<std::vector<std::string>> expectedEvents = std::nullopt;
    std::string urlHost = "127.0.0.1";
    std::optional<std::string> existingFile = std::nullopt;
    std::string target = "file.bin";
};

std::string Ok(const std::string& headers, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

std::string Length(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

const std::string kHead = HeadRequest("/f.bin");
const std::string kGet = GetRequest("/f.bin");
const std::string kBig(100000, 'b');

std::vector<DownloadCase> Cases() {
    return {
        {"LengthAnnouncedOneConnection",
         {{Expect(kHead), Send(Ok(Length(5))), Expect(kGet), Send(Ok(Length(5), "hello")), AwaitClose()}},
         "",
         "hello",
         5,
         std::vector<std::string>{"begin 5", "work 5", "end"}},
        {"AnswerWrittenInSmallPieces",
         {{Expect(kHead), Send(Ok(Length(11)), 3), Expect(kGet), Send(Ok(Length(11), "hello world"), 2), AwaitClose()}},
         "",
         "hello world",
         11},
        {"LineFeedOnlyLines",
         {{Expect(kHead), Send("HTTP/1.1 200 OK\nContent-Length: 3\n\n"), Expect(kGet),
           Send("HTTP/1.1 200 OK\nContent-Length: 3\n\nabc"), AwaitClose()}},
         "",
         "abc",
         3},
        {"HostLetterCaseKept",
         {{Expect(HeadRequest("/f.bin", "LocalHost:{port}")), Send(Ok(Length(2))),
           Expect(GetRequest("/f.bin", "LocalHost:{port}")), Send(Ok(Length(2), "ok")), AwaitClose()}},
         "",
         "ok",
         2,
         std::nullopt,
         "LocalHost"},
        {"InterimAnswersBeforeFinal",
         {{Expect(kHead), Send("HTTP/1.1 100 Continue\r\n\r\n" + Ok(Length(4))), Expect(kGet),
           Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-Note: wait\r\n\r\n" + Ok(Length(4), "data")),
           AwaitClose()}},
         "",
         "data",
         4},
        {"NotFoundOnHeadSendsNoGet",
         {{Expect(kHead), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n"), AwaitClose()}},
         "HTTP/1.1 404 Not Found",
         std::nullopt,
         kEarlierSize,
         std::vector<std::string>{}},
        {"NotFoundOnGetDrainsItsBody",
         {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet),
           Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"), AwaitClose()}},
         "HTTP/1.1 404 Not Found",
         std::nullopt,
         3,
         std::vector<std::string>{"begin 9", "work 9", "end"}},
        {"CutFailureBodyStillGivesTheStatusLine",
         {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet),
           Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot"), Close()}},
         "HTTP/1.1 404 Not Found",
         std::nullopt,
         3,
         std::vector<std::string>{"begin 9", "work 3", "end"}},
        {"RedirectIsNotFollowed",
         {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet),
           Send("HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/f.bin\r\nContent-Length: 0\r\n\r\n"),
           AwaitClose()}},
         "HTTP/1.1 302 Found",
         std::nullopt,
         3},
        {"SuccessWithLocationFails",
         {{Expect(kHead), Send("HTTP/1.1 200 OK\r\nLocation: /other\r\nContent-Length: 3\r\n\r\n"), AwaitClose()}},
         "HTTP/1.1 200 OK",
         std::nullopt},
        {"NotModifiedFails",
         {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet),
           Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n"), AwaitClose()}},
         "HTTP/1.1 304 Not Modified",
         std::nullopt,
         3},
        {"StatusLineWithoutNumberFails",
         {{Expect(kHead), Send("HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n"), AwaitClose()}},
         "HTTP/1.1 OK",
         std::nullopt},
        {"NoContentWritesEmptyFile",
         {{Expect(kHead), Send(Ok(Length(0))), Expect(kGet), Send("HTTP/1.1 204 No Content\r\n\r\n"), AwaitClose()}},
         "",
         "",
         0,
         std::vector<std::string>{},
         "127.0.0.1",
         std::string("old content")},
        {"LengthZeroWritesEmptyFile",
         {{Expect(kHead), Send(Ok(Length(0))), Expect(kGet), Send(Ok(Length(0))), AwaitClose()}},
         "",
         "",
         0,
         std::vector<std::string>{}},
        {"ChunkedCountRestartsPerChunk",
         {{Expect(kHead), Send(Ok("Transfer-Encoding: chunked\r\n")), Expect(kGet),
           Send(Ok("Transfer-Encoding: chunked\r\n",
                   "5\r\nhello\r\n3;name=x\r\n, w\r\nA\r\norld!!!!!!\r\n0\r\nTrailer: t\r\n\r\n")),
           AwaitClose()}},
         "",
         "hello, world!!!!!!",
         -1,
         std::vector<std::string>{"begin 5", "work 5", "end", "begin 3", "work 3", "end", "begin 10", "work 10",
                                  "end"}},
        {"ChunkedInSmallPieces",
         {{Expect(kHead), Send(Ok("Transfer-Encoding: chunked\r\n")), Expect(kGet),
           Send(Ok("Transfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n"), 2), AwaitClose()}},
         "",
         "hello!",
         -1},
        {"CutLengthBodyFailsAndKeepsTarget",
         {{Expect(kHead), Send(Ok(Length(10))), Expect(kGet), Send(Ok(Length(10), "1234")), Close()}},
         "Connection Closed Gracefully.",
         std::nullopt,
         10,
         std::nullopt,
         "127.0.0.1",
         std::string("previous")},
        {"CutChunkedBodyFailsAndKeepsTarget",
         {{Expect(kHead), Send(Ok("Transfer-Encoding: chunked\r\n")), Expect(kGet),
           Send(Ok("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n8\r\nwor")), Close()}},
         "Connection Closed Gracefully.",
         std::nullopt,
         -1,
         std::nullopt,
         "127.0.0.1",
         std::string("previous")},
        {"CutBetweenChunksFails",
         {{Expect(kHead), Send(Ok(Length(5))), Expect(kGet),
           Send(Ok("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n")), Close()}},
         "Connection Closed Gracefully.",
         std::nullopt,
         5},
        {"BodyUntilClose",
         {{Expect(kHead), Send(Ok("")), Expect(kGet), Send(Ok("", "until the end")), Close()}},
         "",
         "until the end",
         -1,
         std::vector<std::string>{"begin 0", "work 13", "end"}},
        {"NegativeLengthReadsUntilClose",
         {{Expect(kHead), Send(Ok("Content-Length: -5\r\n")), Expect(kGet),
           Send(Ok("Content-Length: -5\r\n", "abcdefgh")), Close()}},
         "",
         "abcdefgh",
         -5},
        {"InvalidLengthCountsAsNone",
         {{Expect(kHead), Send(Ok("Content-Length: 12abc\r\n")), Expect(kGet), Send(Ok("Content-Length: 3\r\n", "xyz")),
           AwaitClose()}},
         "",
         "xyz",
         -1},
        {"BlankPaddedLength",
         {{Expect(kHead), Send(Ok("Content-Length:   1234  \r\n")), Expect(kGet),
           Send(Ok("Content-Length: \t1234 \r\n", std::string(1234, 'p'))), AwaitClose()}},
         "",
         std::string(1234, 'p'),
         1234},
        {"FirstHeaderOfANameCounts",
         {{Expect(kHead), Send(Ok("content-length: 4\r\nContent-Length: 9\r\n")), Expect(kGet),
           Send(Ok("CONTENT-LENGTH: 4\r\nContent-Length: 2\r\n", "four")), AwaitClose()}},
         "",
         "four",
         4},
        {"ConnectionCloseAfterHeadOpensNewConnection",
         {{Expect(kHead), Send(Ok(Length(2) + "Connection:  Close \r\n")), AwaitClose()},
          {Expect(kGet), Send(Ok(Length(2), "hi")), AwaitClose()}},
         "",
         "hi",
         2},
        {"ProxyConnectionCloseAfterHeadOpensNewConnection",
         {{Expect(kHead), Send(Ok(Length(2) + "Proxy-Connection: CLOSE\r\n")), AwaitClose()},
          {Expect(kGet), Send(Ok(Length(2), "hi")), AwaitClose()}},
         "",
         "hi",
         2},
        // Bytes after an answer are never read as the next answer: the
        // connection is given up and the GET goes on a new one.
        {"SecondAnswerAfterTheHeadAnswerIsDropped",
         {{Expect(kHead), Send(Ok(Length(4)) + Ok(Length(4), "EVIL")), AwaitClose()},
          {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         "",
         "good",
         4},
        {"HeadAnswerWithABodyIsDropped",
         {{Expect(kHead), Send(Ok(Length(4), "EVIL")), AwaitClose()},
          {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         "",
         "good",
         4},
        {"StrayLineEndAfterTheHeadAnswerIsDropped",
         {{Expect(kHead), Send(Ok(Length(4)) + "\r\n"), AwaitClose()},
          {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         "",
         "good",
         4},
        {"BytesAfterTheBodyCloseTheConnection",
         {{Expect(kHead), Send(Ok(Length(4))), Expect(kGet), Send(Ok(Length(4), "goodEVIL")), AwaitClose()}},
         "",
         "good",
         4},
        {"ExistingFileReplacedEntirely",
         {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet), Send(Ok(Length(3), "new")), AwaitClose()}},
         "",
         "new",
         3,
         std::nullopt,
         "127.0.0.1",
         std::string("much longer old content")},
        {"ClosedBeforeStatusLine",
         {{Expect(kHead), Send("HTTP/1.1 200"), Close()}},
         "Connection Closed Gracefully.",
         std::nullopt},
        {"ClosedBeforeFirstHeaderLine",
         {{Expect(kHead), Send("HTTP/1.1 200 OK\r\n"), Close()}},
         "Connection Closed Gracefully.",
         std::nullopt},
        {"ClosedInsideHeadersOfSuccess",
         {{Expect(kHead), Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x"), Close()}},
         "Undefined situation",
         std::nullopt},
        {"ClosedInsideHeadersOfFailure",
         {{Expect(kHead), Send("HTTP/1.1 503 Busy\r\nRetry-After: 5\r\n"), Close()}},
         "HTTP/1.1 503 Busy",
         std::nullopt},
        {"StatusLineTooLong",
         {{Expect(kHead), Send("HTTP/1.1 200 " + std::string(16384, 'x') + "\r\n\r\n"), AwaitClose()}},
         "Max line length exceeded.",
         std::nullopt},
        // 16385 bytes before the line feed (CR included).
        {"HeaderLineTooLong",
         {{Expect(kHead), Send(Ok(Length(1))), Expect(kGet), Send(Ok("X-Long: " + std::string(16376, 'y') + "\r\n")),
           AwaitClose()}},
         "Max line length exceeded.",
         std::nullopt,
         1},
        // 16384 bytes before the line feed.
        {"LongestLineAccepted",
         {{Expect(kHead), Send(Ok("X-Long: " + std::string(16375, 'y') + "\r\n" + Length(1))), Expect(kGet),
           Send(Ok(Length(1), "z")), AwaitClose()}},
         "",
         "z",
         1},
        {"WorkEventsForBodyLargerThanOneBlock",
         {{Expect(kHead), Send(Ok(Length(kBig.size()))), Expect(kGet),
           Send(Ok(Length(kBig.size()), kBig.substr(0, 1000))), Stall(100), Send(kBig.substr(1000), 4096),
           AwaitClose()}},
         "",
         kBig,
         100000,
         std::vector<std::string>{"begin 100000", "work 1000", "work 33768", "work 66536", "work 99304", "work 100000",
                                  "end"}},
        {"TargetInMissingFolder",
         {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet), Send(Ok(Length(3), "abc")), AwaitClose()}},
         "Cannot create file {target}",
         std::nullopt,
         3,
         std::nullopt,
         "127.0.0.1",
         std::nullopt,
         "missing/sub/file.bin"},
    };
}

// Test names stay short: the case's name instead of its bytes.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

class DownloadToFileTest : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadToFileTest, BehavesAsScripted) {
    const DownloadCase& c = GetParam();
    TempDir folder;
    const std::string target = folder.PathOf(c.target);
    if (c.existingFile) WriteWholeFile(target, *c.existingFile);

    ScriptedServer server(c.connections);
    net::HttpClient client(BuildSettings());
    WorkLog work;
    std::int32_t downloadSize = kEarlierSize;
    std::string message;
    try {
        update::DownloadToFile(client, server.Url("/f.bin", c.urlHost), target, downloadSize, kNoBodyLimit,
                               save::SaveToFile, kNoCancel, &work);
    } catch (const core::Exception& error) {
        message = error.Message();
    }
    client.Disconnect();
    server.Finish();

    std::string expectedMessage = c.expectedMessage;
    if (const auto at = expectedMessage.find("{target}"); at != std::string::npos) {
        expectedMessage.replace(at, 8, target);
    }
    EXPECT_EQ(message, expectedMessage);
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
    EXPECT_EQ(downloadSize, c.expectedDownloadSize);
    const std::optional<std::string> expectedFile = c.expectedFile ? c.expectedFile : c.existingFile;
    EXPECT_EQ(ReadWholeFile(target), expectedFile);
    if (c.expectedEvents) {
        EXPECT_EQ(work.Events(), *c.expectedEvents);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadToFileTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DownloadCase>& param) { return param.param.name; });

TEST(DownloadToFile, TargetHeldOpenByAnotherHandle) {
    TempDir folder;
    const std::string target = folder.PathOf("held.bin");
    WriteWholeFile(target, "kept");
    HeldFile holder(target);
    ASSERT_TRUE(holder.IsHeld());

    ScriptedServer server(
        {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet), Send(Ok(Length(3), "new")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    std::int32_t downloadSize = kEarlierSize;
    try {
        update::DownloadToFile(client, server.Url("/f.bin"), target, downloadSize, kNoBodyLimit, save::SaveToFile,
                               kNoCancel);
        ADD_FAILURE() << "saving over a held file succeeded";
    } catch (const core::FileCreateError& error) {
        EXPECT_EQ(error.Message(), "Cannot create file " + target);
    }
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(ReadWholeFile(target), "kept");
}

}  // namespace
}  // namespace dravenor::test
