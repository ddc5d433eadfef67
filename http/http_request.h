#pragma once
// The request side of HTTP: assembling the request head exactly as the
// server (or a proxy on the way) must receive it.
#include <string>
#include <string_view>

#include "url/url.h"

namespace dravenor::net {

// "<method> <target> HTTP/1.1", Host, Accept, User-Agent, empty line; CRLF line
// ends; nothing else. In absolute form (plain HTTP through a proxy) the
// target is "http://" + the Host value + the target; the rest is the same,
// but for a Proxy-Authorization line before the empty line once the proxy
// asked for it (a non-empty `proxyAuthorization`).
std::string BuildRequestHead(std::string_view method, const UrlParts& url, bool absoluteForm = false,
                             std::string_view proxyAuthorization = {});

}  // namespace dravenor::net
