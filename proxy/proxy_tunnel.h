#pragma once
// The tunnel through a proxy for an https URL: the "CONNECT host:port" it
// asks for and the verdict on the proxy's answer. Any 2xx opens the tunnel;
// a 407 is the sign-in's (proxy/proxy_sign_in.h), another status the proxy's
// refusal; bytes of the proxy's own after its answer fail before any TLS.
// The answer head itself is read by the HTTP client (http/tunnel.h) with the
// parser and limits of a server's, so these rules need no connection.
#include <string>
#include <string_view>

#include "url/url.h"

namespace dravenor::net {

// The request that asks a proxy for a tunnel to the URL's host and port:
// "CONNECT host:port HTTP/1.1" and a Host header of the same value; once the
// proxy asked for credentials, a Proxy-Authorization line after it.
std::string BuildConnectHead(const UrlParts& url, std::string_view proxyAuthorization = {});

// Throws unless the answer opens the tunnel: its status and status line,
// and whether bytes followed its head.
void JudgeTunnelAnswer(int status, std::string_view statusLine, bool bytesAfterHead);

}  // namespace dravenor::net
