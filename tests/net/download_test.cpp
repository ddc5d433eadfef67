// DownloadToFile against scripted loopback servers: per case the server's
// exact answers, the exact requests the client must send, and what the
// caller then sees (message, file, the announced length DownloadToFile returns, progress events).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "core/exception.h"
#include "save/file_save.h"
#include "tests/net/scripted_server.h"
#include "tests/net/test_support.h"
#include "update/download.h"

namespace dravenor::test {
namespace {

// Seeds the WorkLog before the download. A row whose HEAD fails expects to find 777 still there,
// which shows that no length was announced at all; 0 or -1 could not show that, since both are
// lengths other rows expect to be announced.
constexpr std::int32_t kEarlierSize = 777;

// One row of the table: what the server plays, what already lies in the folder, and what the
// caller must see afterwards. Rows fill the fields by position, so a new field belongs at the end
// with a default, or every row shifts.
struct DownloadCase {
    const char* name;
    // One script per connection, in the order the client must open them. A second script therefore
    // asserts that the client gave up the first connection instead of reusing it.
    std::vector<Script> connections;
    // May hold the mark {target}, which the test replaces with the full path, known only once the
    // temporary folder exists.
    std::string expectedMessage;              // empty: success
    // An empty string and nullopt differ: the first demands that an empty file exists, the second
    // that the target equals existingFile, or is absent when that is unset too.
    std::optional<std::string> expectedFile;  // nullopt: the target keeps what it had
    // The length from the HEAD answer, not the GET's: with 3 on the HEAD and 9 on a failed GET, 3
    // is expected. A missing or unreadable length gives -1, while a negative one such as -5 is
    // passed on as it came.
    std::int32_t expectedDownloadSize = kEarlierSize;
    // With nullopt the events are not compared; an empty list demands that there were none.
    std::optional<std::vector<std::string>> expectedEvents = std::nullopt;
    std::string urlHost = "127.0.0.1";
    std::optional<std::string> existingFile = std::nullopt;
    // Relative to the temporary folder. A name with a slash points into a subfolder, which the
    // test does not create.
    std::string target = "file.bin";
};

// The headers must each bring their own line end; the line end added after them is the blank line
// that closes the head. Ok("") is thus a complete head without headers, whose body can only end
// with the connection.
std::string Ok(const std::string& headers, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

std::string Length(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

// The exact bytes expected for the default host. Rows that use another host build their own
// requests, because the Host text is part of the comparison.
const std::string kHead = HeadRequest("/f.bin");
const std::string kGet = GetRequest("/f.bin");
// Long enough to need several reads. In the row that uses it, 1000 bytes arrive before a pause,
// then the running total grows by 32768 at a time: 1000, 33768, 66536, 99304, and a last step of
// 696 to 100000.
const std::string kBig(100000, 'b');

// Builds the rows. A failing HEAD ends the script without a GET, so a client that sent one anyway
// would show up in the comparison of requests; rows that fail on the GET still expect the length
// the HEAD announced.
std::vector<DownloadCase> Cases() {
    // Two rows are worth tracing. Chunks of 5, 3 and A (10) bytes join to the 18 bytes of the
    // text, yet progress restarts for each chunk. For the line limit, 8 bytes of "X-Long: " plus
    // 16375 letters plus the carriage return make 16384, which passes; one letter more fails.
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

// Plays one row from end to end. Results are only collected while the transfer runs and are
// compared after both sides have stopped, so a failed expectation cannot leave the server in the
// middle of its script.
TEST_P(DownloadToFileTest, BehavesAsScripted) {
    const DownloadCase& c = GetParam();
    TempDir folder;
    const std::string target = folder.PathOf(c.target);
    if (c.existingFile) WriteWholeFile(target, *c.existingFile);
    // Taken before the transfer, so it holds the old target if the row has one and nothing of the
    // save.
    const std::set<std::string> namesBefore = NamesIn(folder.PathOf(""));

    ScriptedServer server(c.connections);
    net::HttpClient client(BuildSettings());
    // Starts from the sentinel, so that a length never announced can be told from one that was.
    WorkLog work(kEarlierSize);
    std::string message;
    // Stays empty when DownloadToFile throws; the returned length is then not checked, only the
    // announced one.
    std::optional<std::int32_t> returned;
    try {
        // Lives inside the try block so that it is destroyed, on success or by unwinding, before
        // the folder is examined. A missing folder does not fail here: that row expects both
        // requests to have gone out before the error.
        save::FileSave file(target);
        returned =
            update::DownloadToFile(client, server.Url("/f.bin", c.urlHost), file, kNoBodyLimit, kNoCancel, &work);
    } catch (const core::Exception& error) {
        // Only this exception type is turned into a message; another type leaves the test body and
        // fails the row.
        message = error.Message();
    }
    // The client lets go of its kept connection first, because many scripts end by waiting for
    // that close; finishing the server before it would wait on a connection still open.
    client.Disconnect();
    server.Finish();

    // A copy, since the row is shared and constant while the path differs on each run.
    std::string expectedMessage = c.expectedMessage;
    if (const auto at = expectedMessage.find("{target}"); at != std::string::npos) {
        // 8 is the length of the mark {target}, braces included.
        expectedMessage.replace(at, 8, target);
    }
    EXPECT_EQ(message, expectedMessage);
    // Compares the requests themselves, so a missing, extra or altered one fails the row even if
    // the file came out right.
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
    // Checked after failures too: the length is announced once the HEAD has succeeded, before the
    // GET can fail.
    EXPECT_EQ(work.AnnouncedLength(), c.expectedDownloadSize);
    if (returned) {
        EXPECT_EQ(*returned, c.expectedDownloadSize);
    }
    // Without a new file expected, the old content must still be there; with neither set, this is
    // nullopt and the target must not exist.
    const std::optional<std::string> expectedFile = c.expectedFile ? c.expectedFile : c.existingFile;
    EXPECT_EQ(ReadWholeFile(target), expectedFile);
    // Whatever the outcome, no temporary file stays beside the target.
    std::set<std::string> expectedNames = namesBefore;
    // Adds the target where the download creates it; where it already existed, the set does not
    // change.
    if (expectedFile) expectedNames.insert(c.target);
    // Only a target directly in the folder appears in its listing under the row's name, so the row
    // with a subfolder skips this comparison.
    if (c.target.find('/') == std::string::npos) {
        EXPECT_EQ(NamesIn(folder.PathOf("")), expectedNames);
    }
    if (c.expectedEvents) {
        EXPECT_EQ(work.Events(), *c.expectedEvents);
    }
}

// The row's name becomes part of the test's name, so it must be unique within the table and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadToFileTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DownloadCase>& param) { return param.param.name; });

// A target that cannot be replaced must make the download fail with the path in the message, and
// leave the old content and no second file.
TEST(DownloadToFile, TargetHeldOpenByAnotherHandle) {
    TempDir folder;
    const std::string target = folder.PathOf("held.bin");
    WriteWholeFile(target, "kept");
    // Held until the test ends, so the target stays blocked through the whole download and the
    // checks after it.
    HeldFile holder(target);
    // Stops here if the hold did not work: the download could then succeed, and the checks below
    // would test nothing.
    ASSERT_TRUE(holder.IsHeld());

    // The GET is part of the script because the refusal comes only when the body is about to be
    // saved, after both requests have been sent.
    ScriptedServer server(
        {{Expect(kHead), Send(Ok(Length(3))), Expect(kGet), Send(Ok(Length(3), "new")), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    WorkLog work;
    try {
        save::FileSave file(target);
        update::DownloadToFile(client, server.Url("/f.bin"), file, kNoBodyLimit, kNoCancel, &work);
        // Reached only if the download returned normally; without it, a save that wrongly
        // succeeded would pass through the try block unnoticed.
        ADD_FAILURE() << "saving over a held file succeeded";
    } catch (const core::FileCreateError& error) {
        EXPECT_EQ(error.Message(), "Cannot create file " + target);
    }
    client.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(ReadWholeFile(target), "kept");
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"held.bin"});
    // The target is refused before any byte of the body is taken.
    EXPECT_EQ(work.Events(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- streaming

// A body of several write blocks, every byte different from its neighbours'.
std::string LargeBody(std::size_t size) {
    std::string body(size, '\0');
    // Neighbours differ by 131 modulo 256, or by 132 where i / 4099 goes up, so never by 0. The
    // values start 0, 131, 6; byte 4098 is 6 and byte 4099 is 138. The slow second term keeps the
    // pattern from simply repeating every 256 bytes.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return body;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What the folder holds while a transfer runs, seen from its progress: the
// target and the temporary file beside it, with their sizes.
class FolderWatch : public WorkLog {
public:
    // Keeps a reference to the folder, which must outlive the watch. watchFrom is a count of body
    // bytes, not a time or a file size.
    FolderWatch(const TempDir& folder, std::uint64_t watchFrom) : folder_(folder), watchFrom_(watchFrom) {}
    // Passes the count on first, so the event log stays complete whatever the watch does.
    void TransferProgressed(std::uint64_t count) override {
        WorkLog::TransferProgressed(count);
        // Takes one snapshot, at the first report that reaches the mark. An empty map means not
        // yet taken, which works because the tests put an old target in the folder beforehand, so
        // a snapshot is never empty.
        if (count >= watchFrom_ && seen.empty()) {
            // Sizes from the folder: on Windows the save holds its file with share mode 0.
            for (const std::string& name : NamesIn(folder_.PathOf(""))) {
                seen[name] = std::filesystem::file_size(std::filesystem::u8path(folder_.PathOf(name)));
            }
        }
    }
    std::map<std::string, std::size_t> seen;

private:
    const TempDir& folder_;
    std::uint64_t watchFrom_;
};

// Looks into the folder in the middle of a transfer: the new bytes must already be on the disk
// under another name while the target still holds the old package.
TEST(DownloadToFile, BodyStreamsToATemporaryFileBesideTheOldTarget) {
    TempDir folder;
    const std::string target = folder.PathOf("LPT$670.exe");
    WriteWholeFile(target, "old package");
    // Three blocks of 1 MiB and a remainder, 3158073 bytes, so the last write is a partial one and
    // must not be lost.
    const std::string body = LargeBody(3 * kMiB + 12345);
    ScriptedServer server({{Expect(kHead), Send(Ok(Length(body.size()))), Expect(kGet),
                            Send(Ok(Length(body.size()), body), 256 * 1024), AwaitClose()}});
    net::HttpClient client(BuildSettings());
    // The snapshot falls at the first report of 2162688 bytes or more, which leaves nearly 1 MiB
    // still to come, so the temporary file is seen unfinished.
    FolderWatch watch(folder, 2 * kMiB + 65536);
    // Stays alive until the test ends. The checks on the target's content below therefore require
    // that DownloadToFile itself puts the new file in place, not the destructor of the save.
    save::FileSave file(target);
    update::DownloadToFile(client, server.Url("/f.bin"), file, kNoBodyLimit, kNoCancel, &watch);
    client.Disconnect();
    server.Finish();

    // Past 2 MiB at least one write of 1 MiB or more is on the disk, in a
    // temporary file; the old package is untouched until the end.
    ASSERT_EQ(watch.seen.size(), 2u);
    // A missing entry would be added with size 0 by the index operator and fail here against 11.
    EXPECT_EQ(watch.seen["LPT$670.exe"], std::string("old package").size());
    const auto temporary = std::find_if(watch.seen.begin(), watch.seen.end(),
                                        [](const auto& entry) { return entry.first != "LPT$670.exe"; });
    // A search backwards from position 0 can match only at the start, so this tests for a prefix;
    // what follows the last dot is left open.
    EXPECT_EQ(temporary->first.rfind("~LPT$670.exe.", 0), 0u) << temporary->first;
    // Between one block and the whole body: the data is written as it arrives, and the snapshot
    // was taken before the end.
    EXPECT_GE(temporary->second, kMiB);
    EXPECT_LT(temporary->second, body.size());
    EXPECT_EQ(ReadWholeFile(target), body);
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
}

// Every way a transfer can break after part of the body is on the disk: the
// temporary file goes, the old target keeps every byte.
// The rows' scripts hold megabytes: each is made when its row runs, not in
// every process of the suite when the rows are registered.
struct BrokenTransfer {
    const char* name;
    // A plain function pointer; the lambdas in the table capture nothing and so convert to it.
    // Calling it builds the script.
    Script (*script)();
    // The exception's message, or the test's own word "cancelled" for a stop, which arrives as a
    // different exception.
    std::string expectedMessage;
    std::uint64_t cancelAt = 0;  // the progress requests a stop at this count (0: never)
    // Handed to DownloadToFile as the most body bytes it may take; only the row about the limit
    // sets it.
    std::uint64_t limit = kNoBodyLimit;
};

void PrintTo(const BrokenTransfer& c, std::ostream* out) { *out << c.name; }

class BrokenTransferTest : public testing::TestWithParam<BrokenTransfer> {};

TEST_P(BrokenTransferTest, LeavesNoTemporaryFileAndTheOldTarget) {
    const BrokenTransfer& c = GetParam();
    TempDir folder;
    const std::string target = folder.PathOf("LPT$670.exe");
    const std::string old = LargeBody(70000);
    WriteWholeFile(target, old);

    // The stop, as the pass's gauge makes it: a checkpoint of the cancellation.
    core::StopSource stop;
    // The watch below keeps a reference to this token and to the source, so both are declared
    // before it and outlive it.
    const core::Cancellation cancel = stop.Token();
    class StoppingWatch : public FolderWatch {
    public:
        // The folder is looked at from 2 MiB on in every row, which is before any of the breaks,
        // the earliest of which comes at 3 MiB.
        StoppingWatch(const TempDir& folder, std::uint64_t at, core::StopSource& stop, const core::Cancellation& cancel)
            : FolderWatch(folder, 2 * kMiB), at_(at), stop_(stop), cancel_(cancel) {}
        // The order matters: the base takes its snapshot first, then the stop is requested, and
        // last the checkpoint throws. A throw before the base call would lose the report that
        // triggered it.
        void TransferProgressed(std::uint64_t count) override {
            FolderWatch::TransferProgressed(count);
            // Without the test for 0, rows that want no stop would be stopped at their first
            // report, since every count is at least 0.
            if (at_ != 0 && count >= at_) stop_.RequestStop();
            // Leaves the progress call with an exception, so the stop unwinds through the transfer
            // itself while the temporary file is still open.
            cancel_.Checkpoint();
        }

    private:
        std::uint64_t at_;
        core::StopSource& stop_;
        const core::Cancellation& cancel_;
    } watch(folder, c.cancelAt, stop, cancel);

    // The script is built here, for this row only, and is the single connection the client may
    // use.
    ScriptedServer server({c.script()});
    net::HttpClient client(BuildSettings());
    std::string message;
    try {
        // Destroyed by the unwinding before the folder is checked; this is what has to remove the
        // temporary file. Should nothing be thrown, the message stays empty and the comparison
        // below fails.
        save::FileSave file(target);
        update::DownloadToFile(client, server.Url("/f.bin"), file, c.limit, cancel, &watch);
    } catch (const core::UpdateCancelled&) {
        message = "cancelled";
    } catch (const core::Exception& error) {
        message = error.Message();
    }
    client.Disconnect();
    server.Finish();

    EXPECT_EQ(message, c.expectedMessage);
    // Part of the body had reached the disk before the break.
    EXPECT_EQ(watch.seen.size(), 2u);
    // Compares the content, not just the size, so a target that was opened for writing and partly
    // replaced would be noticed.
    EXPECT_EQ(ReadWholeFile(target), old);
    EXPECT_EQ(NamesIn(folder.PathOf("")), std::set<std::string>{"LPT$670.exe"});
}

// Made on first use and then shared by the rows that run in the same process, so 4 MiB are filled
// once and the reference stays valid for the lambdas.
const std::string& LargeBodyOfTheBreaks() {
    static const std::string body = LargeBody(4 * kMiB);
    return body;
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BrokenTransferTest,
    testing::Values(BrokenTransfer{"CutOffBody",
                                   [] {
                                       // Announces 4 MiB, sends 3 and closes: well past the 2 MiB
                                       // where the folder is looked at, yet 1 MiB short of a
                                       // complete body.
                                       const std::string& body = LargeBodyOfTheBreaks();
                                       return Script{Expect(kHead), Send(Ok(Length(body.size()))), Expect(kGet),
                                                     Send(Ok(Length(body.size()), body.substr(0, 3 * kMiB))), Close()};
                                   },
                                   "Connection Closed Gracefully."},
                    BrokenTransfer{"CutOffChunkedBody",
                                   [] {
                                       // Chunk sizes are hexadecimal: 300000 is 3145728, exactly
                                       // the 3 MiB that follow. The next chunk promises 100000,
                                       // which is 1 MiB, but only 1000 bytes come before the
                                       // close.
                                       const std::string& body = LargeBodyOfTheBreaks();
                                       return Script{Expect(kHead), Send(Ok("Transfer-Encoding: chunked\r\n")),
                                                     Expect(kGet),
                                                     Send(Ok("Transfer-Encoding: chunked\r\n",
                                                             "300000\r\n" + body.substr(0, 3 * kMiB) +
                                                                 "\r\n100000\r\n" + body.substr(0, 1000))),
                                                     Close()};
                                   },
                                   "Connection Closed Gracefully."},
                    BrokenTransfer{"Cancel",
                                   [] {
                                       // The server offers the whole body and does not close by
                                       // itself, so the stop at 3 MiB is the only thing that can
                                       // end this transfer early.
                                       const std::string& body = LargeBodyOfTheBreaks();
                                       return Script{Expect(kHead), Send(Ok(Length(body.size()))), Expect(kGet),
                                                     Send(Ok(Length(body.size()), body), 256 * 1024), AwaitClose()};
                                   },
                                   "cancelled", 3 * kMiB},
                    BrokenTransfer{"BodyPastTheLimit",
                                   [] {
                                       // No length is announced, so the limit cannot be judged
                                       // from the head; it has to be noticed while counting, once
                                       // the 4 MiB body passes 3 MiB.
                                       return Script{Expect(kHead), Send(Ok("")), Expect(kGet),
                                                     Send(Ok("", LargeBodyOfTheBreaks())), AwaitClose()};
                                   },
                                   "Response body too large.", 0, 3 * kMiB}),
    [](const testing::TestParamInfo<BrokenTransfer>& param) { return param.param.name; });

#if defined(__linux__) && !defined(DRAVENOR_SANITIZED)
// The body never lives in memory: a 64 MiB download, with its length or
// chunked, raises the process's peak by little more than the 1 MiB block
// (the server's thread and its socket buffers share the process).
TEST(DownloadToFile, LargeBodyDoesNotRaiseThePeakMemory) {
    constexpr std::size_t kSize = 64 * kMiB;
    // Hexadecimal for 1048576, the size of the data that each chunk carries.
    const std::string chunkLine = "100000\r\n";
    std::string chunk = chunkLine + std::string(kMiB, 'c') + "\r\n";
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "length");
        TempDir folder;
        const std::string target = folder.PathOf("LPT$670.exe");
        // Both scripts deliver 64 MiB of body. The chunked total is counted in whole chunks with
        // their framing, 64 times 1048586 bytes, so the stream ends on a chunk border and the
        // closing zero chunk is read as one.
        const Script script = chunked ? Script{Expect(kHead),
                                               Send(Ok("Transfer-Encoding: chunked\r\n")),
                                               Expect(kGet),
                                               Send(Ok("Transfer-Encoding: chunked\r\n")),
                                               Flood(chunk, 64 * chunk.size()),
                                               Send("0\r\n\r\n"),
                                               AwaitClose()}
                                      : Script{Expect(kHead),
                                               Send(Ok(Length(kSize))),
                                               Expect(kGet),
                                               Send(Ok(Length(kSize))),
                                               Flood("streamed body bytes ", kSize),
                                               AwaitClose()};
        ScriptedServer server({script});
        net::HttpClient client(BuildSettings());
        // Read after the server and the client exist, so that their own set-up is not counted as
        // growth. The peak only ever rises, hence the difference and not the value is judged.
        const long before = PeakResidentKiB();
        // A reading of zero or less is no measurement, and the difference taken from it would mean
        // nothing.
        ASSERT_GT(before, 0);
        save::FileSave file(target);
        update::DownloadToFile(client, server.Url("/f.bin"), file, kNoBodyLimit, kNoCancel);
        // Read before the connection is closed and before any check, so that only the transfer
        // lies between the two readings.
        const long grown = PeakResidentKiB() - before;
        client.Disconnect();
        server.Finish();
        // Its size only: reading it back would raise the peak for the next round.
        EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(target)), kSize);
        // In KiB, so the bound is 8 MiB: room for the block, the buffers and the server's thread,
        // but an eighth of what holding the 64 MiB body would need.
        EXPECT_LT(grown, 8 * 1024) << "peak resident memory grew by " << grown << " KiB";
    }
}
#endif

}  // namespace
}  // namespace dravenor::test
