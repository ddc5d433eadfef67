/*
 * Sends the CONNECT head, parses the pending bytes after each receive until the proxy's head is
 * complete, and returns only when the connection is ready for TLS, with nothing left in its inbox.
 */
#include "net/proxy_tunnel.h"

#include "core/exception.h"
#include "core/messages.h"
#include "net/http_parser.h"

namespace dravenor::net {

void OpenTunnel(Connection& connection, const UrlParts& url) {
    connection.Send(BuildConnectHead(url));
    HeadLimits limits;
    AnswerHead head;
    int length = kHeadIncomplete;
    for (std::size_t searched = 0;
         (length = ParseAnswerHead(connection.Pending(), searched, head, limits)) == kHeadIncomplete;) {
        // Noted before receiving, so the next parse is told how many bytes the last one already
        // had.
        searched = connection.Pending().size();
        if (connection.ReceiveIntoInbox() == 0)
            throw core::ConnectionClosed(core::messages::kConnectionClosedGracefully);
    }
    if (length == kHeadRefused) {
        if (head.error == ParseError::kLineTooLong) throw core::LineTooLong(core::messages::kMaxLineLengthExceeded);
        throw core::AnswerTooLarge(core::messages::kHeaderSectionTooLarge);
    }
    const std::string statusLine(head.statusLine);
    // Tested first, as the range check below would also catch 407.
    if (head.status == 407) {
        throw core::HttpStatusError(407, core::messages::kProxyAsksForCredentialsPrefix + statusLine);
    }
    if (head.status < 200 || head.status > 299) {
        throw core::HttpStatusError(head.status, core::messages::kProxyRefusedTunnelPrefix + statusLine);
    }
    // Both special values of length are ruled out by now, so it is a byte count.
    connection.Consume(static_cast<std::size_t>(length));
    // The server speaks only after our ClientHello: bytes now are the proxy's own.
    if (!connection.Pending().empty()) throw core::NetworkError(core::messages::kProxySentBytesEarly);
}

}  // namespace dravenor::net
