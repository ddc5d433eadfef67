/*
 * Writes the CONNECT request and judges the proxy's answer; both functions work on the values they
 * are given and keep no state.
 */
#include "proxy/proxy_tunnel.h"

#include "core/exception.h"
#include "core/messages.h"

namespace dravenor::net {

std::string BuildConnectHead(const UrlParts& url, std::string_view proxyAuthorization) {
    const std::string authority = url.host + ":" + std::to_string(url.port);
    std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!proxyAuthorization.empty()) head.append("Proxy-Authorization: ").append(proxyAuthorization).append("\r\n");
    // The empty line ends the head; without it the proxy would go on waiting for header lines.
    return head + "\r\n";
}

void JudgeTunnelAnswer(int status, std::string_view statusLine, bool bytesAfterHead) {
    // A 407 throws here too, with its status in the exception.
    if (status < 200 || status > 299) {
        throw core::HttpStatusError(status, core::messages::kProxyRefusedTunnelPrefix + std::string(statusLine));
    }
    // The server speaks only after our ClientHello: bytes now are the proxy's own.
    if (bytesAfterHead) throw core::NetworkError(core::messages::kProxySentBytesEarly);
}

}  // namespace dravenor::net
