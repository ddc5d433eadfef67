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

bool IsInterim(int status) noexcept { return status >= 100 && status <= 199; }

}  // namespace

void OpenTunnel(ByteStream& proxy, const UrlParts& url) {
    proxy.SendAll(BuildConnectHead(url));
    std::string answer;
    HeadLimits limits;
    AnswerHead head;
    for (;;) {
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
        // Interim answers ("100 Continue" and the rest of 1xx) come before the
        // final one, as for any request; they share its head limits, so a
        // proxy that sends them without end is stopped like an endless head.
        if (!IsInterim(head.status)) {
            JudgeTunnelAnswer(head.status, head.statusLine, answer.size() > static_cast<std::size_t>(length));
            return;
        }
        limits = LimitsLeftAfter(limits, static_cast<std::size_t>(length), head);
        answer.erase(0, static_cast<std::size_t>(length));
    }
}

}  // namespace dravenor::net
