#pragma once
// Opens the tunnel through a proxy for an https URL over the bytes to the
// proxy (the connection's socket with its waits and limits): the CONNECT of
// proxy/proxy_tunnel.h, then the proxy's answer head, read with the parser
// and limits of a server's, judged by that file's rules. Interim answers
// (1xx) before it are skipped; all heads of one answer share one set of
// limits. A 407 of that proxy
// (the one the system's settings named) starts its sign-in
// (proxy/proxy_sign_in.h): the 407's body is read and dropped, and the
// CONNECT goes again with the next leg's Proxy-Authorization over the same
// connection; a proxy that closes it instead fails the sign-in. Nothing of
// the final answer is left over: a byte after its head fails the tunnel.
#include "proxy/proxy_rules.h"
#include "tls/byte_stream.h"
#include "url/url.h"

namespace dravenor::net {

void OpenTunnel(ByteStream& proxy, const UrlParts& url, const ProxyServer& server);

}  // namespace dravenor::net
