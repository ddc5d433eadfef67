#pragma once
// The update pass's HTTP/1.1 client: HEAD and GET of plain http:// URLs, one kept
// connection, progress events while a body arrives. Failures are exceptions
// from core/exception.h whose messages are what the user reads.
//
// Against a hostile or broken server: an answer head has at most 65536 bytes
// and 100 header lines ("Header section too large."); a body at most the
// caller's limit ("Response body too large."); an answer that trickles in
// slower than the settings' low-speed rule fails like a silent server
// ("Read Timeout"), and so do the client's transfers once they have taken
// longer in all, from its first request, than the settings' total limit (a
// client serves one pass); bytes left over
// after an answer close the connection; a request that a kept connection
// loses before any byte of its answer (the server had closed it) is sent once
// more on a new connection.
#include <cstdint>
#include <memory>
#include <string>

#include "core/cancellation.h"
#include "core/download_sink.h"
#include "http/body_sink.h"
#include "http/client_settings.h"
#include "http/clock.h"
#include "http/transport.h"

namespace dravenor::net {

// What a final answer said.
struct Answer {
    int status = 0;
    // Content-Length; -1 when it announced none (or an invalid one).
    std::int32_t contentLength = -1;
};

class HttpClient {
public:
    // The system's sockets, every limit on the steady clock.
    explicit HttpClient(const ClientSettings& settings = {});
    // Each connection from `dialer`, every limit measured on `clock`; both
    // outlive the client.
    HttpClient(const ClientSettings& settings, const Clock& clock, Dialer& dialer);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Every wait of a request also ends at the stop of `cancel`
    // (core/cancellation.h); the connection is then closed and
    // UpdateCancelled passes. A failure answer throws.
    Answer Head(const std::string& url, const core::Cancellation& cancel);
    // A success answer's body streams into `body` as it arrives: opened once
    // the answer is judged a success (never for a failure), written in
    // blocks of up to 1 MiB; the caller commits it once Get has returned.
    // More than `maxBodyBytes` fails. Each body that arrives (a failure's
    // too, which is only read to be dropped) reports to `progress`, on the
    // calling thread (http/body_sink.h).
    Answer Get(const std::string& url, core::DownloadSink& body, std::uint64_t maxBodyBytes,
               const core::Cancellation& cancel, ProgressSink* progress = nullptr);
    // Closes the open connection, if any. Never fails.
    void Disconnect() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dravenor::net
