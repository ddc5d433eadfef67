#include "http/tunnel.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "http/http_parser.h"
#include "proxy/proxy_sign_in.h"
#include "proxy/proxy_tunnel.h"

namespace dravenor::net {
namespace {

// As much as a connection takes at once (Connection::kReceiveBlock).
constexpr std::size_t kReceiveBlock = 32768;
// The largest body of a 407 that is read to keep the connection for the next
// leg; a larger one ends the sign-in as a close would.
constexpr std::int32_t kMaxSignInBodyBytes = 65536;

bool IsInterim(int status) noexcept { return status >= 100 && status <= 199; }

// Reads the proxy's answer into `answer` up to the end of its final head and
// returns that head's length; `answer` then starts with it. Interim answers
// ("100 Continue" and the rest of 1xx) before it are skipped, as for any
// request; they share its head limits, so a proxy that sends them without end
// is stopped like an endless head. A close before the end is the sign-in's
// failure once a leg went out.
int ReadFinalHead(ByteStream& proxy, std::string& answer, AnswerHead& head, std::optional<ProxySignIn>& signIn) {
    HeadLimits limits;
    for (;;) {
        int length = kHeadIncomplete;
        for (std::size_t searched = 0; (length = ParseAnswerHead(answer, searched, head, limits)) == kHeadIncomplete;) {
            searched = answer.size();
            answer.resize(searched + kReceiveBlock);
            const std::size_t received = proxy.ReceiveSome(answer.data() + searched, kReceiveBlock);
            answer.resize(searched + received);
            if (received == 0) {
                if (signIn) signIn->FailClosedBetweenLegs();
                throw core::ConnectionClosed(core::messages::kConnectionClosedGracefully);
            }
        }
        if (length == kHeadRefused) {
            if (head.error == ParseError::kLineTooLong) throw core::LineTooLong(core::messages::kMaxLineLengthExceeded);
            throw core::AnswerTooLarge(core::messages::kHeaderSectionTooLarge);
        }
        if (!IsInterim(head.status)) return length;
        limits = LimitsLeftAfter(limits, static_cast<std::size_t>(length), head);
        answer.erase(0, static_cast<std::size_t>(length));
    }
}

// Reads and drops the body of a 407; whether the connection can carry the next leg.
bool DropSignInBody(ByteStream& proxy, const std::string& answer, std::size_t headLength, const AnswerHead& head) {
    const std::int32_t length = ContentLengthOf(head);
    if (!KeepsConnection(head) || IsChunked(head) || length < 0 || length > kMaxSignInBodyBytes) return false;
    std::size_t have = answer.size() - headLength;
    if (have > static_cast<std::size_t>(length)) return false;  // bytes beyond the answer
    char room[4096];
    while (have < static_cast<std::size_t>(length)) {
        const std::size_t received =
            proxy.ReceiveSome(room, std::min(sizeof room, static_cast<std::size_t>(length) - have));
        if (received == 0) return false;
        have += received;
    }
    return true;
}

}  // namespace

void OpenTunnel(ByteStream& proxy, const UrlParts& url, const ProxyServer& server) {
    std::optional<ProxySignIn> signIn;
    std::string authorization;
    for (;;) {
        proxy.SendAll(BuildConnectHead(url, authorization));
        std::string answer;
        AnswerHead head;
        const int length = ReadFinalHead(proxy, answer, head, signIn);
        if (head.status != 407) {
            JudgeTunnelAnswer(head.status, head.statusLine, answer.size() > static_cast<std::size_t>(length));
            return;
        }
        const bool open = DropSignInBody(proxy, answer, static_cast<std::size_t>(length), head);
        if (!signIn) signIn.emplace(server.host, server.port);
        authorization = signIn->NextAuthorization(head.FieldValues("Proxy-Authenticate"));
        // Every leg of a CONNECT travels over the one connection the tunnel will be.
        if (!open) signIn->FailClosedBetweenLegs();
    }
}

}  // namespace dravenor::net
