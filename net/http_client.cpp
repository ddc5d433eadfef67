#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "build_config.h"
#include "core/exception.h"
#include "net/chunked_decoder.h"
#include "net/http_parser.h"
#include "net/http_request.h"
#include "net/socket.h"

namespace dravenor::net {
namespace {

// The largest block taken from the connection at once; also the step of the
// progress events.
constexpr std::size_t kReceiveBlock = 32768;
// Each wait for the body of a failure answer, which is only read to be dropped.
constexpr int kFailureBodyWaitMilliseconds = 2000;

[[noreturn]] void RaiseClosedGracefully() { throw EIdConnClosedGracefully("Connection Closed Gracefully."); }

std::int32_t ClampToInt32(std::uint64_t count) noexcept {
    return count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(count);
}

// "a.b.c.d" with each part a decimal number up to 255.
bool ParseDottedIpv4(const std::string& text, Ipv4Address& address) {
    Ipv4Address value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        unsigned part = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255) return false;
        value = value << 8 | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    address = value;
    return true;
}

Ipv4Address AddressOf(const std::string& host) {
    if (EqualsIgnoringCase(host, "localhost")) return kLoopback;
    Ipv4Address address = 0;
    if (ParseDottedIpv4(host, address)) return address;
    return ResolveIpv4(host);
}

// Where body bytes go: the caller's download buffer for a success, a scratch
// block that is overwritten each time for the body of a failure.
class BodySink {
public:
    explicit BodySink(MemoryBuffer* keep) : keep_(keep) {}

    // Room for an announced length before its first byte: exactly that much
    // for a whole body, by the buffer's growth rule for a further chunk, so
    // many chunks cost few reallocations.
    void ReserveMore(std::uint64_t count) {
        if (keep_ == nullptr) return;
        if (count > std::numeric_limits<std::size_t>::max() - keep_->Size()) {
            throw EOutOfMemory("Out of memory while expanding memory stream");
        }
        if (keep_->Empty()) {
            keep_->Reserve(static_cast<std::size_t>(count));
        } else {
            keep_->PrepareAppend(static_cast<std::size_t>(count));
        }
    }
    // Room for `count` (at most kReceiveBlock) bytes.
    char* Room(std::size_t count) {
        if (keep_ != nullptr) return keep_->PrepareAppend(count);
        scratch_.resize(kReceiveBlock);
        return scratch_.data();
    }
    void Commit(std::size_t count) noexcept {
        if (keep_ != nullptr) keep_->CommitAppend(count);
    }
    void Append(const char* bytes, std::size_t count) {
        if (keep_ != nullptr) keep_->Append(bytes, count);
    }

private:
    MemoryBuffer* keep_;
    std::vector<char> scratch_;
};

}  // namespace

struct HttpClient::State {
    explicit State(HttpClient& client) : owner(client) {}

    HttpClient& owner;
    int readTimeoutMilliseconds = DRAVENOR_READ_TIMEOUT_MS;

    Socket socket;
    std::string host;
    std::uint16_t port = 0;
    // Bytes received and not yet used: the rest of a header read, or data
    // that came before the next request.
    std::string inbox;
    std::size_t inboxStart = 0;

    // The last final answer's head; `answer` points into `answerBytes`.
    std::string answerBytes;
    ResponseHead answer;
    std::int32_t contentLength = -1;

    std::string_view Pending() const noexcept {
        return std::string_view(inbox).substr(inboxStart);
    }
    void Consume(std::size_t count) noexcept {
        inboxStart += count;
        if (inboxStart == inbox.size()) {
            inbox.clear();
            inboxStart = 0;
        }
    }
    void CloseConnection() noexcept {
        socket.Close();
        inbox.clear();
        inboxStart = 0;
    }

    // A negative time waits without limit. With an OnIdle handler the wait is
    // cut into slices, and the handler runs between them.
    void WaitForData(int timeoutMilliseconds) {
        if (!owner.OnIdle) {
            if (socket.WaitReadable(timeoutMilliseconds) == WaitResult::TimedOut) throw EIdReadTimeout("Read Timeout");
            return;
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 0));
        for (;;) {
            long long left = kIdleIntervalMilliseconds;
            if (timeoutMilliseconds >= 0)
                left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int slice = static_cast<int>(std::clamp<long long>(left, 0, kIdleIntervalMilliseconds));
            if (socket.WaitReadable(slice) == WaitResult::Ready) return;
            if (left <= slice && timeoutMilliseconds >= 0) throw EIdReadTimeout("Read Timeout");
            owner.OnIdle(owner);
        }
    }
    // Appends what arrives to the inbox; 0 when the server has closed.
    std::size_t ReceiveIntoInbox(int timeoutMilliseconds) {
        WaitForData(timeoutMilliseconds);
        if (inboxStart > 0) {
            inbox.erase(0, inboxStart);
            inboxStart = 0;
        }
        const std::size_t old = inbox.size();
        inbox.resize(old + kReceiveBlock);
        std::size_t received = 0;
        try {
            received = socket.Receive(inbox.data() + old, kReceiveBlock);
        } catch (...) {
            inbox.resize(old);
            throw;
        }
        inbox.resize(old + received);
        return received;
    }

    int AnswerWait() const noexcept { return readTimeoutMilliseconds > 0 ? readTimeoutMilliseconds : -1; }

    void Work(std::uint64_t count) {
        if (owner.OnWork) owner.OnWork(owner, WorkMode::Read, ClampToInt32(count));
    }
    void WorkBegin(std::uint64_t announced) {
        if (owner.OnWorkBegin) {
            owner.OnWorkBegin(owner, WorkMode::Read, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                         announced, std::numeric_limits<std::int64_t>::max())));
        }
    }
    void WorkEnd() {
        if (owner.OnWorkEnd) owner.OnWorkEnd(owner, WorkMode::Read);
    }

    void ChooseConnection(const UrlParts& url) {
        if (socket.IsOpen() && (!EqualsIgnoringCase(host, url.host) || port != url.port)) CloseConnection();
        // A server may have closed a kept connection since the last answer;
        // a short look for its close saves sending into a dead connection.
        if (socket.IsOpen() && Pending().empty()) {
            try {
                if (socket.WaitReadable(1) == WaitResult::Ready && ReceiveIntoInbox(0) == 0) CloseConnection();
            } catch (const EIdException&) {
                CloseConnection();
            }
        }
        if (!socket.IsOpen()) {
            const Ipv4Address address = AddressOf(url.host);
            socket = Socket::Connect(address, url.port);
            host = url.host;
            port = url.port;
            inbox.clear();
            inboxStart = 0;
        }
    }

    // Reads answer heads until one that is not "100 Continue" and keeps it.
    void ReadFinalAnswerHead() {
        for (;;) {
            ResponseHead head;
            const ParseResult result = ParseResponseHead(Pending(), head);
            if (result.status == ParseStatus::Error) {
                throw EIdMaxLineLengthExceeded("Max line length exceeded.");
            }
            if (result.status == ParseStatus::NeedMore) {
                if (ReceiveIntoInbox(AnswerWait()) == 0) FailOnCloseInHead();
                continue;
            }
            if (head.status == 100) {
                Consume(result.consumed);
                continue;
            }
            answerBytes.assign(Pending().substr(0, result.consumed));
            Consume(result.consumed);
            ParseResponseHead(answerBytes, answer);
            contentLength = ContentLengthOf(answer);
            return;
        }
    }

    [[noreturn]] void FailOnCloseInHead() {
        ResponseHead partial;
        ParseResponseHead(Pending(), partial);
        const bool success = IsSuccess(partial);
        const int status = partial.status;
        const std::string statusLine(partial.statusLine);
        const bool anyHeaderLine = partial.statusLineComplete && !partial.fields.empty();
        CloseConnection();
        if (!anyHeaderLine) RaiseClosedGracefully();
        if (success) throw EIdUndefinedSituation("Undefined situation");
        throw EIdHTTPProtocolException(status, statusLine);
    }

    // Fills `room` with `size` bytes, each wait for data at most `wait`;
    // fewer only when the server closed the connection first.
    std::size_t ReceiveBlock(char* room, std::size_t size, int wait) {
        std::size_t got = 0;
        while (got < size) {
            WaitForData(wait);
            const std::size_t received = socket.Receive(room + got, size - got);
            if (received == 0) break;
            got += received;
        }
        return got;
    }

    // Exactly `length` bytes: what already came with the header section
    // first, then blocks of kReceiveBlock bytes each waited for in full.
    // `cutEndsBody`: a close before the end is the end of the body (only for
    // the body of a failure answer, which is dropped anyway).
    void ReadCounted(std::uint64_t length, BodySink& sink, int wait, bool cutEndsBody) {
        sink.ReserveMore(length);
        WorkBegin(length);
        const std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(Pending().size(), length));
        std::uint64_t count = early;
        if (early > 0) {
            sink.Append(Pending().data(), early);
            Consume(early);
            Work(count);
        }
        while (count < length) {
            const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(kReceiveBlock, length - count));
            if (ReceiveBlock(sink.Room(block), block, wait) < block) {
                CloseConnection();
                if (cutEndsBody) {
                    WorkEnd();
                    return;
                }
                // Fewer bytes than announced is a broken transfer, never
                // a shorter file.
                RaiseClosedGracefully();
            }
            sink.Commit(block);
            count += block;
            Work(count);
        }
        WorkEnd();
    }

    void ReadUntilClose(BodySink& sink, int wait) {
        WorkBegin(0);
        std::uint64_t count = Pending().size();
        if (count > 0) {
            sink.Append(Pending().data(), Pending().size());
            Consume(Pending().size());
            Work(count);
        }
        for (bool closed = false; !closed;) {
            const std::size_t got = ReceiveBlock(sink.Room(kReceiveBlock), kReceiveBlock, wait);
            closed = got < kReceiveBlock;
            sink.Commit(got);
            count += got;
            if (got > 0) Work(count);
        }
        CloseConnection();
        WorkEnd();
    }

    void ReadChunked(BodySink& sink, int wait) {
        ChunkedDecoder decoder;
        for (;;) {
            const ChunkedDecoder::Step step = decoder.Next(Pending());
            Consume(step.consumed);
            switch (step.kind) {
            case ChunkedDecoder::Kind::NeedMore:
                if (ReceiveIntoInbox(wait) == 0) {
                    CloseConnection();
                    RaiseClosedGracefully();
                }
                break;
            case ChunkedDecoder::Kind::ChunkStart:
                ReadCounted(step.chunkSize, sink, wait, false);
                decoder.SkipData(step.chunkSize);
                break;
            case ChunkedDecoder::Kind::Data:
                // Not produced: every chunk's data is taken by ReadCounted.
                break;
            case ChunkedDecoder::Kind::Done:
                return;
            case ChunkedDecoder::Kind::Error:
                if (step.error == ParseError::LineTooLong) {
                    throw EIdMaxLineLengthExceeded("Max line length exceeded.");
                }
                throw EIdException("Invalid chunk size");
            }
        }
    }

    void ReadBody(BodySink& sink, int wait, bool forFailure) {
        if (contentLength > 0) {
            ReadCounted(static_cast<std::uint64_t>(contentLength), sink, wait, forFailure);
        } else if (IsChunked(answer)) {
            ReadChunked(sink, wait);
        } else if (contentLength < 0) {
            ReadUntilClose(sink, wait);
        }
    }

    void Request(std::string_view method, const std::string& url, MemoryBuffer* body) {
        const UrlParts parts = SplitUrl(url);
        ChooseConnection(parts);
        try {
            const std::string head = BuildRequestHead(method, parts);
            socket.SendAll(head.data(), head.size());
            ReadFinalAnswerHead();
            const bool success = IsSuccess(answer);
            const bool isGet = body != nullptr;
            if (isGet && !(success && answer.status == 204)) {
                BodySink sink(success ? body : nullptr);
                ReadBody(sink, success ? AnswerWait() : kFailureBodyWaitMilliseconds, !success);
            }
            if (socket.IsOpen() && !KeepsConnection(answer)) CloseConnection();
            if (!success) throw EIdHTTPProtocolException(answer.status, std::string(answer.statusLine));
        } catch (const EIdHTTPProtocolException&) {
            throw;
        } catch (...) {
            // Whatever broke the exchange left the connection in an unknown
            // place: the next request starts on a new one.
            CloseConnection();
            throw;
        }
    }
};

HttpClient::HttpClient() : state_(std::make_unique<State>(*this)) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetReadTimeout(int milliseconds) { state_->readTimeoutMilliseconds = milliseconds; }

void HttpClient::Head(const std::string& url) { state_->Request("HEAD", url, nullptr); }

void HttpClient::Get(const std::string& url, MemoryBuffer& body) { state_->Request("GET", url, &body); }

std::int32_t HttpClient::ResponseContentLength() const { return state_->contentLength; }

void HttpClient::Disconnect() noexcept {
    if (state_->socket.IsOpen()) {
        state_->socket.ShutdownSend();
        state_->CloseConnection();
    }
}

}  // namespace dravenor::net
