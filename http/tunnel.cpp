#include "http/tunnel.h"

#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "http/http_parser.h"
#include "proxy/proxy_tunnel.h"

namespace dravenor::net {
namespace {

// As much as a connection takes at once (Connection::kReceiveBlock).
constexpr std::size_t kReceiveBlock = 32768;

}  // namespace

void OpenTunnel(ByteStream& proxy, const UrlParts& url) {
    proxy.SendAll(BuildConnectHead(url));
    std::string answer;
    HeadLimits limits;
    AnswerHead head;
    int length = kHeadIncomplete;
    for (std::size_t searched = 0; (length = ParseAnswerHead(answer, searched, head, limits)) == kHeadIncomplete;) {
        searched = answer.size();
        answer.resize(searched + kReceiveBlock);
        const std::size_t received = proxy.ReceiveSome(answer.data() + searched, kReceiveBlock);
        answer.resize(searched + received);
        if (received == 0) throw core::ConnectionClosed(core::messages::kConnectionClosedGracefully);
    }
    if (length == kHeadRefused) {
        if (head.error == ParseError::kLineTooLong) throw core::LineTooLong(core::messages::kMaxLineLengthExceeded);
        throw core::AnswerTooLarge(core::messages::kHeaderSectionTooLarge);
    }
    JudgeTunnelAnswer(head.status, head.statusLine, answer.size() > static_cast<std::size_t>(length));
}

}  // namespace dravenor::net
