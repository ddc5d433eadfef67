// How the client frames answers and keeps its connection, in memory (no
// port, on the server's clock): bodies by Content-Length, chunked and up to
// the close; interim answers; bytes beyond an answer, which close the
// connection; a kept connection serving the next request, and the one resend
// of a request that a kept connection loses before its answer. Each row is a
// sequence of requests on one client and what each must give back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"
#include "http/http_client.h"
#include "tests/net/memory_server.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

std::string Ok(const std::string& headers, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}
std::string Length(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

const std::string kGet = GetRequest("/x");
const std::string kChunked = "Transfer-Encoding: chunked\r\n";
constexpr const char* kClosed = "Connection Closed Gracefully.";

// What a GET must give: its body, or the failure's message.
struct Outcome {
    std::string body;
    std::string message = {};  // empty: success
};

struct FramingCase {
    const char* name;
    std::vector<Script> connections;
    std::vector<Outcome> gets;  // one GET of /x each, in order
};

std::vector<FramingCase> Cases() {
    const std::string chunkedBody =
        "4\r\nWiki\r\n5;name=value\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-Trailer: t\r\n\r\n";
    const std::string chunkedText = "Wikipedia in\r\n\r\nchunks.";
    return {
        {.name = "ContentLengthBodyKeepsTheConnection",
         .connections = {{Expect(kGet), Send(Ok(Length(5), "first")), Expect(kGet), Send(Ok(Length(6), "second")),
                          AwaitClose()}},
         .gets = {{"first"}, {"second"}}},
        {.name = "ContentLengthBodyInSmallPieces",
         .connections = {{Expect(kGet), Send(Ok(Length(26), "abcdefghijklmnopqrstuvwxyz"), 3), AwaitClose()}},
         .gets = {{"abcdefghijklmnopqrstuvwxyz"}}},
        {.name = "ChunkedBodyWithExtensionAndTrailer",
         .connections = {{Expect(kGet), Send(Ok(kChunked, chunkedBody)), Expect(kGet), Send(Ok(Length(2), "ok")),
                          AwaitClose()}},
         .gets = {{chunkedText}, {"ok"}}},
        {.name = "ChunkedBodyOneByteAtATime",
         .connections = {{Expect(kGet), Send(Ok(kChunked, chunkedBody), 1), AwaitClose()}},
         .gets = {{chunkedText}}},
        {.name = "BodyUpToTheCloseOpensANewConnectionNext",
         .connections = {{Expect(kGet), Send(Ok("", "until the close")), Close()},
                         {Expect(kGet), Send(Ok(Length(2), "ok")), AwaitClose()}},
         .gets = {{"until the close"}, {"ok"}}},
        {.name = "ConnectionCloseOpensANewConnectionNext",
         .connections = {{Expect(kGet), Send(Ok("Connection: close\r\n" + Length(1), "a")), AwaitClose()},
                         {Expect(kGet), Send(Ok(Length(1), "b")), AwaitClose()}},
         .gets = {{"a"}, {"b"}}},
        {.name = "InterimAnswersBeforeTheFinalOne",
         .connections = {{Expect(kGet),
                          Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" +
                               Ok(Length(5), "final")),
                          AwaitClose()}},
         .gets = {{"final"}}},
        // Bytes beyond an answer are never read as the next answer.
        {.name = "BytesAfterTheBodyCloseTheConnection",
         .connections = {{Expect(kGet), Send(Ok(Length(2), "ok") + Ok(Length(4), "evil")), AwaitClose()},
                         {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         .gets = {{"ok"}, {"good"}}},
        {.name = "BytesAfterAChunkedBodyCloseTheConnection",
         .connections = {{Expect(kGet), Send(Ok(kChunked, "2\r\nok\r\n0\r\n\r\nEVIL")), AwaitClose()},
                         {Expect(kGet), Send(Ok(Length(4), "good")), AwaitClose()}},
         .gets = {{"ok"}, {"good"}}},
        {.name = "ABodyCutShortFails",
         .connections = {{Expect(kGet), Send(Ok(Length(10), "short")), Close()},
                         {Expect(kGet), Send(Ok(Length(2), "ok")), AwaitClose()}},
         .gets = {{"", kClosed}, {"ok"}}},
        {.name = "AChunkedBodyCutShortFails",
         .connections = {{Expect(kGet), Send(Ok(kChunked, "5\r\nabc")), Close()}},
         .gets = {{"", kClosed}}},
        // A kept connection that the server closed: seen before the next
        // request when the close has arrived, else the request goes once
        // more on a new connection; never twice, nor once its answer began.
        {.name = "ACloseThatArrivedIsSeenBeforeSending",
         .connections = {{Expect(kGet), Send(Ok(Length(1), "a")), Close()},
                         {Expect(kGet), Send(Ok(Length(1), "b")), AwaitClose()}},
         .gets = {{"a"}, {"b"}}},
        {.name = "KeptConnectionResetAfterTheRequestIsResentOnce",
         .connections = {{Expect(kGet), Send(Ok(Length(1), "a")), Expect(kGet), Reset()},
                         {Expect(kGet), Send(Ok(Length(1), "b")), AwaitClose()}},
         .gets = {{"a"}, {"b"}}},
        {.name = "KeptConnectionLostTwiceIsNotResentAgain",
         .connections = {{Expect(kGet), Send(Ok(Length(1), "a")), Expect(kGet), Close()}, {Expect(kGet), Close()}},
         .gets = {{"a"}, {"", kClosed}}},
        {.name = "NotResentOnceTheAnswerBegan",
         .connections = {{Expect(kGet), Send(Ok(Length(1), "a")), Expect(kGet), Send("HTTP/1.1 2"), Close()}},
         .gets = {{"a"}, {"", kClosed}}},
        {.name = "ANewConnectionLostIsNotResent", .connections = {{Expect(kGet), Close()}}, .gets = {{"", kClosed}}},
        // A failure's body is read to keep the connection in step.
        {.name = "FailureBodyIsReadAndTheConnectionKept",
         .connections = {{Expect(kGet), Send("HTTP/1.1 404 Not Found\r\n" + Length(4) + "\r\ngone"), Expect(kGet),
                          Send(Ok(Length(2), "ok")), AwaitClose()}},
         .gets = {{"", "HTTP/1.1 404 Not Found"}, {"ok"}}},
    };
}

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class ClientFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(ClientFramingTest, EachAnswerIsReadAsItsFramingSays) {
    const FramingCase& c = GetParam();
    MemoryServer server(c.connections);
    net::HttpClient client(BuildSettings(), server.Clock(), server);
    for (std::size_t index = 0; index < c.gets.size(); ++index) {
        MemorySink body;
        std::string message;
        try {
            client.Get(server.Url("/x"), body, kNoBodyLimit, kNoCancel);
        } catch (const core::Exception& error) {
            message = error.Message();
        }
        EXPECT_EQ(message, c.gets[index].message) << "GET " << index;
        if (message.empty()) {
            EXPECT_EQ(body.body, c.gets[index].body) << "GET " << index;
        }
    }
    client.Disconnect();
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientFramingTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FramingCase>& param) { return param.param.name; });

// A kept connection serves only its own scheme, host (in any letter case) and
// port: another opens a new connection.
TEST(ClientFraming, AnotherHostOrPortOpensANewConnection) {
    const std::string answer = Ok(Length(2), "ok");
    MemoryServer server({{Expect(GetRequest("/x", "localhost:{port}")), Send(answer),
                          Expect(GetRequest("/x", "LOCALHOST:{port}")), Send(answer), AwaitClose()},
                         {Expect(GetRequest("/x", "127.0.0.1:8081")), Send(answer), AwaitClose()}});
    net::HttpClient client(BuildSettings(), server.Clock(), server);
    MemorySink body;
    client.Get(server.Url("/x", "localhost"), body, kNoBodyLimit, kNoCancel);
    client.Get(server.Url("/x", "LOCALHOST"), body, kNoBodyLimit, kNoCancel);
    client.Get("http://127.0.0.1:8081/x", body, kNoBodyLimit, kNoCancel);
    client.Disconnect();
    EXPECT_EQ(server.Dialled(), (std::vector<std::string>{"localhost:8080", "127.0.0.1:8081"}));
    EXPECT_EQ(server.Requests(), server.ExpectedRequests());
    EXPECT_EQ(server.Problems(), "");
}

}  // namespace
}  // namespace dravenor::test
