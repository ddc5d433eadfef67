#pragma once
// One kept connection of the HTTP client: its transport, the URL's scheme,
// host and port it was opened for, the bytes received and not yet used (the
// inbox), and every wait with its limits. Under the inbox lies the
// transport (http/transport.h: a TCP socket in the product) alone, or TLS
// over it (https), going to the server or, where the system names one, to a
// proxy (plain HTTP in absolute form, https through a CONNECT tunnel). Data
// is taken as soon as it is there; a wait comes only when nothing is ready,
// as one blocking wait of the transport on its bytes and the request's stop,
// whose timeout is the nearest of the limits (connect; read; the low-speed
// rule's verdict; the transfers' total time, http/transfer_deadline.h), all
// measured on the clock the client was handed. A stop ends the wait with
// UpdateCancelled (the caller closes the connection).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "tls/byte_stream.h"
#include "http/client_settings.h"
#include "http/clock.h"
#include "http/http_request.h"
#include "proxy/proxy_finder.h"
#include "http/transport.h"
#include "tls/tls_session.h"
#include "http/speed_guard.h"
#include "http/transfer_deadline.h"

namespace dravenor::net {

class Connection {
public:
    // The largest block taken from the connection at once.
    static constexpr std::size_t kReceiveBlock = 32768;
    // Each connection comes from `dialer`; every limit is measured on `clock`.
    Connection(const ClientSettings& settings, const Clock& clock, Dialer& dialer);
    ~Connection();

    bool IsOpen() const noexcept { return transport_ != nullptr; }
    // Whether the open connection can be reused for the next request for the
    // URL. It is closed when it was opened for another scheme, host name
    // (compared without letter case) or port, when the server has closed it
    // (one receive that does not wait), and when bytes of an earlier answer
    // are still pending: those are never read as the next answer.
    bool ReusableFor(const UrlParts& url);
    // Finds the system's proxies for the URL, looks up the host (the proxy's
    // or the server's) and connects, waiting at most the connect timeout
    // ("Socket Error # 10060" when no answer came in time), trying the
    // proxies (and a direct connection) in their order; through a proxy
    // an https URL gets its tunnel first. For https the TLS handshake and
    // the certificate check follow, each wait bounded as an answer's. "Read
    // Timeout" when the transfers' total time runs out first.
    void Open(const UrlParts& url, const core::Cancellation& cancel);
    // Plain HTTP through a proxy: requests name the whole URL, and a 407 is the proxy's.
    bool SendsAbsoluteForm() const noexcept { return proxy_.has_value() && !tls_; }
    // The proxy the system's settings named for the open connection, if any.
    const std::optional<ProxyServer>& Proxy() const noexcept { return proxy_; }
    void Close() noexcept;
    // Sends our FIN first, so the server sees an orderly end.
    void ShutdownAndClose() noexcept;

    // A request begins: the client's total time
    // (ClientSettings::maxTransferMilliseconds) counts from the first one's
    // start, across every request and connection after it.
    void StartTransfer() noexcept { deadline_.Start(clock_.Now()); }
    // A request begins: its answer's slow-transfer window starts now, each
    // wait lasts at most `waitMilliseconds` (0 or less: no limit of ours) and
    // ends at the stop of `cancel`.
    void BeginExchange(int waitMilliseconds, const core::Cancellation& cancel);
    void SetWait(int waitMilliseconds) noexcept { waitMilliseconds_ = waitMilliseconds; }
    // Bytes of the answer received since BeginExchange.
    std::uint64_t ReceivedInExchange() const noexcept { return receivedInExchange_; }

    void Send(std::string_view bytes);

    std::string_view Pending() const noexcept { return std::string_view(inbox_).substr(inboxStart_); }
    void Consume(std::size_t count) noexcept;
    // Appends what arrives (at most one block) to the inbox; 0 when the server has closed.
    std::size_t ReceiveIntoInbox();
    // Up to `size` bytes straight into `room`; 0 when the server has closed.
    std::size_t ReceiveInto(char* room, std::size_t size);
    // Exactly `size` bytes, fewer only when the server closed first.
    std::size_t ReceiveFull(char* room, std::size_t size);

private:
    // The transport's bytes with the connection's waits, under TLS.
    struct TransportStream final : ByteStream {
        explicit TransportStream(Connection& owner) : connection(owner) {}
        void SendAll(std::string_view bytes) override;
        std::size_t ReceiveSome(char* room, std::size_t size) override;
        Connection& connection;
    };

    void ConnectAlong(const ProxyRoutes& routes, const UrlParts& url, const core::Cancellation& cancel);
    void Connect(const std::string& host, std::uint16_t port, const core::Cancellation& cancel);
    std::size_t ReceiveFromTransport(char* room, std::size_t size);
    void WaitForData();
    void CheckSpeed(Clock::TimePoint now);
    void FailPastDeadline(Clock::TimePoint now) const;

    ClientSettings settings_;
    const Clock& clock_;
    Dialer& dialer_;
    core::Cancellation cancel_;
    std::unique_ptr<Transport> transport_;
    TransportStream transportStream_{*this};
    std::unique_ptr<TlsSession> tls_;
    ProxyFinder proxies_;
    ProxyRoute proxy_;  // the route taken
    bool secure_ = false;
    std::string host_;
    std::uint16_t port_ = 0;
    std::string inbox_;
    std::size_t inboxStart_ = 0;
    int waitMilliseconds_ = 0;
    std::uint64_t receivedInExchange_ = 0;
    SpeedGuard speed_;
    TransferDeadline deadline_;
};

}  // namespace dravenor::net
