#pragma once
// An http:// or https:// URL split into what a connection needs: the one
// reading of a URL that the HTTP client (http/) and the proxy rules (proxy/)
// share, so that both see the same host and port.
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

}  // namespace dravenor::net
