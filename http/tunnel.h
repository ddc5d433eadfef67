#pragma once
// Opens the tunnel through a proxy for an https URL over the bytes to the
// proxy (the connection's socket with its waits and limits): the CONNECT of
// proxy/proxy_tunnel.h, then the proxy's answer head, read with the parser
// and limits of a server's, judged by that file's rules. Interim answers
// (1xx) before it are skipped; all heads of the answer share one set of limits. Nothing of the
// answer is left over: a byte after its head fails the tunnel.
#include "tls/byte_stream.h"
#include "url/url.h"

namespace dravenor::net {

void OpenTunnel(ByteStream& proxy, const UrlParts& url);

}  // namespace dravenor::net
