#pragma once
// The request side of HTTP: splitting an http:// or https:// URL and
// assembling the request head exactly as the server (or a proxy on the way)
// must receive it.
#include <cstdint>
#include <string>
#include <string_view>

namespace dravenor::net {

struct UrlParts {
    bool secure = false;  // https: TLS over the connection
    std::string host;     // as written, letter case kept
    std::uint16_t port = 80;
    std::string target;  // from the first "/" after the host, unchanged
};

// "scheme://host[:port]/target" with the scheme http or https (any letter
// case; https's port is 443 unless given). Throws NetworkError for a URL
// without "://", with another scheme (which must never quietly go out as
// plain HTTP) or with a port that is not a number from 0 to 65535.
UrlParts SplitUrl(std::string_view url);

// The "Host" header's value: the host as written, plus ":port" unless it is
// the scheme's own (80 for http, 443 for https).
std::string HostHeaderValue(const UrlParts& url);

// "<method> <target> HTTP/1.1", Host, Accept, User-Agent, empty line; CRLF line
// ends; nothing else. In absolute form (plain HTTP through a proxy) the
// target is "http://" + the Host value + the target; the rest is the same.
std::string BuildRequestHead(std::string_view method, const UrlParts& url, bool absoluteForm = false);

// The request that asks a proxy for a tunnel to the URL's host and port:
// "CONNECT host:port HTTP/1.1" and a Host header of the same value.
std::string BuildConnectHead(const UrlParts& url);

}  // namespace dravenor::net
