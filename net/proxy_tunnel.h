#pragma once
// The tunnel through a proxy for an https URL: "CONNECT host:port", then
// the proxy's answer head, read with the parser and limits of a server's on
// the connection's waits. Any 2xx opens the tunnel; a 407 fails as the
// proxy's request for credentials, another status as its refusal; bytes of
// the proxy's own after its answer fail before any TLS.
#include "net/connection.h"
#include "net/http_request.h"

namespace dravenor::net {

void OpenTunnel(Connection& connection, const UrlParts& url);

}  // namespace dravenor::net
