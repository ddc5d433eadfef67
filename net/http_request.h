#pragma once
// The request side of HTTP: splitting a plain http:// URL and assembling the
// request head exactly as the server must receive it.
#include <cstdint>
#include <string>
#include <string_view>

namespace dravenor::net {

struct UrlParts {
    std::string host;  // as written, letter case kept
    std::uint16_t port = 80;
    std::string target;  // from the first "/" after the host, unchanged
};

// "scheme://host[:port]/target". Throws NetworkError for a URL without "://"
// or with a port that is not a number from 0 to 65535.
UrlParts SplitUrl(std::string_view url);

// The "Host" header's value: the host as written, plus ":port" unless 80.
std::string HostHeaderValue(const UrlParts& url);

// "<method> <target> HTTP/1.1", Host, Accept, User-Agent, empty line; CRLF line
// ends; nothing else.
std::string BuildRequestHead(std::string_view method, const UrlParts& url);

}  // namespace dravenor::net
