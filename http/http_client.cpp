#include "http/http_client.h"

#include "core/exception.h"
#include "core/messages.h"
#include "http/body_readers.h"
#include "http/body_sink.h"
#include "http/connection.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "proxy/proxy_sign_in.h"
#include "http/socket_transport.h"

namespace dravenor::net {
namespace {

// Each wait for the body of a failure answer, which is only read to be dropped.
constexpr int kFailureBodyWaitMilliseconds = 2000;

// The progress of a request that nobody follows.
struct NoProgress final : ProgressSink {
    void TransferStarted(std::uint64_t) override {}
    void TransferProgressed(std::uint64_t) override {}
    void TransferEnded() override {}
};

// Nothing of the answer had arrived when the exchange failed.
bool LostBeforeAnswer(const Connection& connection) noexcept { return connection.ReceivedInExchange() == 0; }

}  // namespace

struct HttpClient::State {
    State(const ClientSettings& clientSettings, const Clock& clock, Dialer& dialer)
        : settings(clientSettings), connection(settings, clock, dialer) {}

    ClientSettings settings;
    Connection connection;

    // The last final answer's head; `answer` points into `answerBytes`.
    std::string answerBytes;
    AnswerHead answer;
    std::int32_t contentLength = -1;

    int AnswerWait() const noexcept { return settings.readTimeoutMilliseconds; }

    // Reads answer heads until one that is not "100 Continue" and keeps it.
    // Each call of the parser is told how far the head was already searched.
    void ReadFinalAnswerHead() {
        HeadLimits limits;
        AnswerHead arriving;  // points into the inbox
        for (;;) {
            int length = kHeadIncomplete;
            for (std::size_t searched = 0;
                 (length = ParseAnswerHead(connection.Pending(), searched, arriving, limits)) == kHeadIncomplete;) {
                searched = connection.Pending().size();
                if (connection.ReceiveIntoInbox() == 0) FailOnCloseInHead(limits);
            }
            if (length == kHeadRefused) {
                if (arriving.error == ParseError::kLineTooLong) {
                    throw core::LineTooLong(core::messages::kMaxLineLengthExceeded);
                }
                throw core::AnswerTooLarge(core::messages::kHeaderSectionTooLarge);
            }
            // The head is kept apart from the inbox, which the body reuses,
            // and read there again so that its views point into the copy.
            answerBytes.assign(connection.Pending().substr(0, static_cast<std::size_t>(length)));
            connection.Consume(static_cast<std::size_t>(length));
            ParseAnswerHead(answerBytes, 0, answer, limits);
            if (answer.status != 100) break;
            limits = LimitsLeftAfter(limits, static_cast<std::size_t>(length), answer);
        }
        contentLength = ContentLengthOf(answer);
    }

    [[noreturn]] void FailOnCloseInHead(const HeadLimits& limits) {
        AnswerHead partial;
        ParseAnswerHead(connection.Pending(), 0, partial, limits);
        const bool success = IsSuccess(partial);
        const int status = partial.status;
        const std::string statusLine(partial.statusLine);
        const bool anyHeaderLine = partial.statusLineComplete && !partial.fields.empty();
        connection.Close();
        if (!anyHeaderLine) throw core::ConnectionClosed(core::messages::kConnectionClosedGracefully);
        if (success) throw core::IncompleteAnswer(core::messages::kUndefinedSituation);
        throw core::HttpStatusError(status, statusLine);
    }

    void ReadBody(BodySink& sink, ProgressSink& progress, bool forFailure) {
        if (contentLength > 0) {
            const auto length = static_cast<std::uint64_t>(contentLength);
            sink.Start(length);
            ReadAnnouncedLength(connection, length, sink, progress, forFailure);
        } else if (IsChunked(answer)) {
            sink.Start(std::nullopt);
            if (ReadChunked(connection, sink, progress)) connection.Close();
        } else if (contentLength < 0) {
            sink.Start(std::nullopt);
            ReadUntilClose(connection, sink, progress);
        }
        sink.Finish();
    }

    // The body of a failure answer is read to keep the connection in step,
    // with short waits; one too large is not worth reading.
    void DropFailureBody(std::uint64_t maxBodyBytes, ProgressSink& progress) {
        connection.SetWait(kFailureBodyWaitMilliseconds);
        BodySink scratch(maxBodyBytes);
        try {
            ReadBody(scratch, progress, true);
        } catch (const core::AnswerTooLarge&) {
            connection.Close();
        }
    }

    // One exchange on the current connection: send, read the final answer
    // and, for GET, its body. True when the proxy asks for credentials (a 407
    // to a request in absolute form, which only the proxy can have sent); its
    // body is dropped without progress, since the request goes again.
    bool Exchange(std::string_view method, const UrlParts& url, core::DownloadSink* body, std::uint64_t maxBodyBytes,
                  const core::Cancellation& cancel, ProgressSink& progress, std::string_view proxyAuthorization) {
        connection.BeginExchange(AnswerWait(), cancel);
        connection.Send(BuildRequestHead(method, url, connection.SendsAbsoluteForm(), proxyAuthorization));
        ReadFinalAnswerHead();
        const bool success = IsSuccess(answer);
        const bool proxyAsks = !success && answer.status == 407 && connection.SendsAbsoluteForm();
        if (body != nullptr && !(success && answer.status == 204)) {
            if (success) {
                BodySink sink(*body, maxBodyBytes);
                ReadBody(sink, progress, false);
            } else {
                NoProgress none;
                DropFailureBody(maxBodyBytes, proxyAsks ? none : progress);
            }
        }
        // Bytes beyond the answer (a body after a HEAD's answer, a second
        // answer nobody asked for) must never be read as the next answer.
        if (connection.IsOpen() && (!KeepsConnection(answer) || !connection.Pending().empty())) connection.Close();
        if (proxyAsks) return true;
        if (!success) throw core::HttpStatusError(answer.status, std::string(answer.statusLine));
        return false;
    }

    Answer Request(std::string_view method, const std::string& url, core::DownloadSink* body,
                   std::uint64_t maxBodyBytes, const core::Cancellation& cancel, ProgressSink& progress) {
        const UrlParts parts = SplitUrl(url);
        // The client's transfers share one total time, counted from its
        // first request's start (a later start keeps that deadline).
        connection.StartTransfer();
        bool reused = connection.ReusableFor(parts);
        // A request that a reused connection loses before any byte of its
        // answer (the server had closed or reset it) goes once more on a new
        // one; whatever else broke an exchange left the connection in an
        // unknown place, and the next request starts on a new one.
        const auto lostOnReuse = [&] {
            const bool retry = reused && LostBeforeAnswer(connection);
            connection.Close();
            reused = false;
            return retry;
        };
        // A 407 of the proxy begins its sign-in; each further leg goes with
        // the Proxy-Authorization the last 407 called for. A leg bound to its
        // connection never moves to another one.
        std::optional<ProxySignIn> signIn;
        std::optional<ProxyServer> signedInto;
        std::string authorization;
        const auto lostBoundLeg = [&] {
            if (!signIn || !signIn->BoundToConnection()) return;
            connection.Close();
            signIn->FailClosedBetweenLegs();
        };
        for (;;) {
            try {
                if (!reused) {
                    lostBoundLeg();
                    connection.Open(parts, cancel);
                }
                // Taken before the exchange, which may close the connection.
                const std::optional<ProxyServer> proxy = connection.Proxy();
                // A token is only ever for the proxy that asked for it: a new
                // connection that went elsewhere starts without one.
                if (signIn && proxy != signedInto) {
                    signIn.reset();
                    authorization.clear();
                }
                if (!Exchange(method, parts, body, maxBodyBytes, cancel, progress, authorization)) {
                    return Answer{answer.status, contentLength};
                }
                if (!signIn) {
                    signIn.emplace(proxy->host, proxy->port);
                    signedInto = proxy;
                }
                authorization = signIn->NextAuthorization(answer.FieldValues("Proxy-Authenticate"));
                reused = connection.IsOpen();
            } catch (const core::HttpStatusError&) {
                throw;
            } catch (const core::ConnectionClosed&) {
                lostBoundLeg();
                if (!lostOnReuse()) throw;
            } catch (const core::SocketError&) {
                lostBoundLeg();
                if (!lostOnReuse()) throw;
            } catch (...) {
                connection.Close();
                throw;
            }
        }
    }
};

HttpClient::HttpClient(const ClientSettings& settings) : HttpClient(settings, SteadyClock(), SocketDialer()) {}

HttpClient::HttpClient(const ClientSettings& settings, const Clock& clock, Dialer& dialer)
    : state_(std::make_unique<State>(settings, clock, dialer)) {}

HttpClient::~HttpClient() = default;

Answer HttpClient::Head(const std::string& url, const core::Cancellation& cancel) {
    NoProgress none;
    return state_->Request("HEAD", url, nullptr, 0, cancel, none);
}

Answer HttpClient::Get(const std::string& url, core::DownloadSink& body, std::uint64_t maxBodyBytes,
                       const core::Cancellation& cancel, ProgressSink* progress) {
    NoProgress none;
    return state_->Request("GET", url, &body, maxBodyBytes, cancel, progress != nullptr ? *progress : none);
}

void HttpClient::Disconnect() noexcept { state_->connection.ShutdownAndClose(); }

}  // namespace dravenor::net
