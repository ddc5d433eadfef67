// URL splitting and the request head, byte for byte. Port 80 cannot be
// served by the tests, so the Host rules for it are checked here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"
#include "http/http_request.h"
#include "proxy/proxy_tunnel.h"

namespace dravenor::net {
namespace {

// One row: a URL, the four parts SplitUrl must yield, and the value HostHeaderValue must build
// from them. The rows are filled by position, so a field moved here shifts the meaning of the
// table.
struct UrlCase {
    std::string url;
    bool secure;
    std::string host;
    // The scheme decides when the URL names no port: 80 for http, 443 for https.
    std::uint16_t port;
    // Taken as written from the first slash on, blank, query and fragment included; a URL that
    // ends after the host or port gives "/".
    std::string target;
    // Carries the port unless it is the scheme's own: http with :80 gives "name.example", https
    // with :80 gives "host:80".
    std::string hostHeader;
};

TEST(SplitUrl, Table) {
    // Letter case is ignored in the scheme but kept in the host. Leading zeros in a port pass up
    // to five digits, so 00081 is 81, while the next test refuses the six digits of 000081.
    const std::vector<UrlCase> cases = {
        {"http://update.kestrum.com/quickvane/server.ini", false, "update.kestrum.com", 80, "/quickvane/server.ini",
         "update.kestrum.com"},
        {"http://Download.Kestrum.COM/support/downloads/pattern/LPT$670.exe", false, "Download.Kestrum.COM", 80,
         "/support/downloads/pattern/LPT$670.exe", "Download.Kestrum.COM"},
        {"http://name.example:81/x", false, "name.example", 81, "/x", "name.example:81"},
        {"http://name.example:80/x", false, "name.example", 80, "/x", "name.example"},
        {"http://127.0.0.1:18932/a b%20?q=1#f", false, "127.0.0.1", 18932, "/a b%20?q=1#f", "127.0.0.1:18932"},
        {"http://host", false, "host", 80, "/", "host"},
        {"http://host:8080", false, "host", 8080, "/", "host:8080"},
        {"http://host:00081/x", false, "host", 81, "/x", "host:81"},
        {"http://host:65535/x", false, "host", 65535, "/x", "host:65535"},
        // https: port 443 unless given, and the Host header leaves out 443, not 80.
        {"https://update.kestrum.com/quickvane/server.ini", true, "update.kestrum.com", 443, "/quickvane/server.ini",
         "update.kestrum.com"},
        {"HTTPS://Host:443/x", true, "Host", 443, "/x", "Host"},
        {"https://host:80/x", true, "host", 80, "/x", "host:80"},
        {"https://localhost:18941/x", true, "localhost", 18941, "/x", "localhost:18941"},
        {"HTTP://host/x", false, "host", 80, "/x", "host"},
    };
    // The EXPECT checks let the loop go on after a mismatch, and the streamed URL tells which row
    // failed.
    for (const UrlCase& c : cases) {
        const UrlParts parts = SplitUrl(c.url);
        EXPECT_EQ(parts.secure, c.secure) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.target, c.target) << c.url;
        EXPECT_EQ(HostHeaderValue(parts), c.hostHeader) << c.url;
    }
}

TEST(SplitUrl, RejectsWhatIsNoUrl) {
    // Each port here breaks a different rule: missing, a sign, a blank, a letter, or too large.
    // 65536 is one above what 16 bits hold and would wrap to 0; the last has 20 digits, more than
    // a 64-bit integer can hold.
    for (const char* url :
         {"update.kestrum.com/x", "http://host:/x", "http://host:65536/x", "http://host:8a/x", "http://host:+80/x",
          "http://host:-1/x", "http://host: 80/x", "http://host:000081/x", "http://host:99999999999999999999/x"}) {
        EXPECT_THROW(SplitUrl(url), core::NetworkError) << url;
    }
    // EXPECT_THROW looks only at the type, so the text needs a try block. Without ADD_FAILURE a
    // call that returned normally would pass unnoticed.
    try {
        SplitUrl("http://host:+80/x");
        ADD_FAILURE() << "no failure";
    } catch (const core::NetworkError& error) {
        EXPECT_EQ(error.Message(), "Invalid port: +80");
    }
}

// A scheme the client cannot speak must never go out as plain HTTP on port 80.
TEST(SplitUrl, RefusesOtherSchemes) {
    // "httpx" and "httpss" begin with a known scheme, so comparing prefixes is not enough;
    // "://host/x" has an empty one.
    for (const char* url : {"ftp://host/x", "httpx://host/x", "http s://host/x", "://host/x", "file:///c:/x",
                            "wss://host/x", "httpss://host/x"}) {
        try {
            SplitUrl(url);
            ADD_FAILURE() << "no failure: " << url;
        } catch (const core::NetworkError& error) {
            EXPECT_EQ(error.Message(), std::string("Unsupported URL scheme (only http:// and https://): ") + url);
        }
    }
}

// The third argument, true here, puts the whole URL in the request line, since the proxy learns
// from it where to go.
TEST(RequestHead, AbsoluteFormThroughAProxy) {
    // Only the target changes: Host stays as it was, nothing is added.
    EXPECT_EQ(BuildRequestHead("HEAD", SplitUrl("http://update.kestrum.com/quickvane/server.ini"), true),
              "HEAD http://update.kestrum.com/quickvane/server.ini HTTP/1.1\r\n"
              "Host: update.kestrum.com\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
    // Port 18932 appears in both the request line and Host; port 80 above appears in neither.
    EXPECT_EQ(BuildRequestHead("GET", SplitUrl("http://127.0.0.1:18932/LPT$670.exe"), true),
              "GET http://127.0.0.1:18932/LPT$670.exe HTTP/1.1\r\n"
              "Host: 127.0.0.1:18932\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
}

// Unlike the Host rules of the table, 443 is written out in both lines. The URL's path does not
// appear, because a tunnel leads to a host and port only.
TEST(RequestHead, ConnectNamesHostAndPortAlways) {
    EXPECT_EQ(BuildConnectHead(SplitUrl("https://update.kestrum.com/quickvane/server.ini")),
              "CONNECT update.kestrum.com:443 HTTP/1.1\r\nHost: update.kestrum.com:443\r\n\r\n");
    EXPECT_EQ(BuildConnectHead(SplitUrl("https://LocalHost:18941/x")),
              "CONNECT LocalHost:18941 HTTP/1.1\r\nHost: LocalHost:18941\r\n\r\n");
}

// The value is the whole credential with its scheme word, and goes into the line unchanged for
// both Basic and NTLM.
TEST(RequestHead, ProxyAuthorizationOnlyOnceAsked) {
    // The line comes last, right before the empty line; the rest is as without it.
    EXPECT_EQ(BuildRequestHead("GET", SplitUrl("http://127.0.0.1:18932/LPT$670.exe"), true, "Basic dTpw"),
              "GET http://127.0.0.1:18932/LPT$670.exe HTTP/1.1\r\n"
              "Host: 127.0.0.1:18932\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "Proxy-Authorization: Basic dTpw\r\n"
              "\r\n");
    EXPECT_EQ(BuildConnectHead(SplitUrl("https://LocalHost:18941/x"), "NTLM TlRMTVNTUAAB"),
              "CONNECT LocalHost:18941 HTTP/1.1\r\nHost: LocalHost:18941\r\n"
              "Proxy-Authorization: NTLM TlRMTVNTUAAB\r\n\r\n");
    // An empty value is no line at all: the bytes before any 407.
    EXPECT_EQ(BuildRequestHead("HEAD", SplitUrl("http://host/x"), true, ""),
              BuildRequestHead("HEAD", SplitUrl("http://host/x"), true));
    // Compared with the call that leaves the argument out, so the default must act as the empty
    // value does.
    EXPECT_EQ(BuildConnectHead(SplitUrl("https://host/x"), ""), BuildConnectHead(SplitUrl("https://host/x")));
}

// Without the third argument the request line holds only the target, and the host appears in the
// Host line alone.
TEST(RequestHead, ExactBytes) {
    EXPECT_EQ(BuildRequestHead("HEAD", SplitUrl("http://update.kestrum.com/quickvane/server.ini")),
              "HEAD /quickvane/server.ini HTTP/1.1\r\n"
              "Host: update.kestrum.com\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
    EXPECT_EQ(BuildRequestHead("GET", SplitUrl("http://LocalHost:81/LPT$670.exe")),
              "GET /LPT$670.exe HTTP/1.1\r\n"
              "Host: LocalHost:81\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
}

}  // namespace
}  // namespace dravenor::net
