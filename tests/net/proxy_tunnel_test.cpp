// A proxy's answer to CONNECT, held to the bounds of a server's answer: one
// scripted proxy per row (in memory, on its own clock), the connection's own
// waits and limits.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/exception.h"
#include "http/connection.h"
#include "http/tunnel.h"
#include "tls/byte_stream.h"
#include "tests/net/memory_server.h"
#include "tests/net/test_support.h"

namespace dravenor::test {
namespace {

const std::string kConnect = "CONNECT update.kestrum.com:443 HTTP/1.1\r\nHost: update.kestrum.com:443\r\n\r\n";

// The connection's own bytes with its waits and limits, as the connection
// hands its socket to the tunnel (a plain connection: no TLS in between).
struct ConnectionBytes final : net::ByteStream {
    explicit ConnectionBytes(net::Connection& owner) : connection(owner) {}
    void SendAll(std::string_view bytes) override { connection.Send(bytes); }
    std::size_t ReceiveSome(char* room, std::size_t size) override { return connection.ReceiveInto(room, size); }
    net::Connection& connection;
};

struct TunnelCase {
    const char* what;
    Script proxy;         // after the CONNECT it expects
    std::string failure;  // empty: the tunnel opens
};

TEST(OpenTunnel, TheProxysAnswerDecides) {
    const std::string endlessHead = "X-Filler: " + std::string(100, 'f') + "\r\n";
    const std::vector<TunnelCase> cases = {
        {"200", {Send("HTTP/1.1 200 Connection established\r\n\r\n"), AwaitClose()}, ""},
        {"any 2xx, headers and all", {Send("HTTP/1.0 299 Fine\r\nProxy-Agent: test\r\n\r\n"), AwaitClose()}, ""},
        {"the answer in pieces of a byte", {Send("HTTP/1.1 200 OK\r\n\r\n", 1), AwaitClose()}, ""},
        {"407 offering only a scheme the program does not use",
         {Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"x\"\r\n"
               "Content-Length: 0\r\n\r\n"),
          AwaitClose()},
         "The proxy asks for credentials and none of the schemes it offers served (offered: Digest): "
         "Digest: not supported"},
        {"502",
         {Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"), AwaitClose()},
         "The proxy refused the connection: HTTP/1.1 502 Bad Gateway"},
        // Interim answers before the final one are skipped, whatever their 1xx code.
        {"100 then 200", {Send("HTTP/1.1 100 Continue\r\n\r\n"), Send("HTTP/1.1 200 OK\r\n\r\n"), AwaitClose()}, ""},
        {"100 and 200 in one piece", {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"), AwaitClose()}, ""},
        {"several 1xx with headers, byte by byte",
         {Send("HTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\nHTTP/1.1 199 Odd\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 1),
          AwaitClose()},
         ""},
        {"a 100 is no tunnel", {Send("HTTP/1.1 100 Continue\r\n\r\n"), Close()}, "Connection Closed Gracefully."},
        // The 407 after the interim answer is the one that starts the sign-in.
        {"100 then 407",
         {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 407 Proxy Authentication Required\r\n\r\n"), AwaitClose()},
         "The proxy asks for credentials and none of the schemes it offers served (offered: none): the proxy named no "
         "scheme"},
        {"bytes of its own after a 100 and the 200",
         {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n\x16\x03"), AwaitClose()},
         "The proxy sent data before the TLS handshake"},
        // The interim heads count against the one head limit: no endless stream of them.
        {"1xx heads without end", {Flood("HTTP/1.1 100 Continue\r\n\r\n", 1 << 20)}, "Header section too large."},
        {"1xx heads with many header lines",
         {Flood("HTTP/1.1 100 Continue\r\nX-A: 1\r\nX-B: 2\r\n\r\n", 1 << 16)},
         "Header section too large."},
        {"bytes of its own after the 200",
         {Send("HTTP/1.1 200 OK\r\n\r\n\x16\x03\x03\x00\x02hi"), AwaitClose()},
         "The proxy sent data before the TLS handshake"},
        {"closed before its answer", {Close()}, "Connection Closed Gracefully."},
        {"closed inside its head", {Send("HTTP/1.1 200 OK\r\nVia: x\r\n"), Close()}, "Connection Closed Gracefully."},
        {"header lines without end",
         {Send("HTTP/1.1 200 OK\r\n"), Flood(endlessHead, 1 << 20)},
         "Header section too large."},
        {"one endless line", {Flood("H", 1 << 20)}, "Max line length exceeded."},
        {"silent", {Stall(2500), Close()}, "Read Timeout"},
    };
    for (const TunnelCase& c : cases) {
        Script script{Expect(kConnect)};
        script.insert(script.end(), c.proxy.begin(), c.proxy.end());
        MemoryServer proxy({script});
        net::Connection connection(WithReadTimeout(1000), proxy.Clock(), proxy);
        std::string failure;
        try {
            // The connection to the proxy, then the tunnel through it.
            connection.Open(net::SplitUrl(proxy.Url("/")), kNoCancel);
            ConnectionBytes bytes(connection);
            net::OpenTunnel(bytes, net::SplitUrl("https://update.kestrum.com/x"), net::ProxyServer{"127.0.0.1", 8080});
            EXPECT_TRUE(connection.Pending().empty()) << c.what;
        } catch (const core::Exception& error) {
            failure = error.Message();
        }
        connection.Close();
        EXPECT_EQ(failure, c.failure) << c.what;
        EXPECT_EQ(proxy.Requests(), proxy.ExpectedRequests()) << c.what;
    }
}

}  // namespace
}  // namespace dravenor::test
